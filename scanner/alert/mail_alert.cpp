// Running sendmail with a deadline. The program reaps every child it has through its SIGCHLD
// handler, so sendmail is started by a short-lived intermediate process that waits for it and
// passes its exit status back through a pipe. Its standard input is one end of a socket pair, so
// a sendmail that ends early cannot stop the scanner with SIGPIPE.
#include "alert/mail_alert.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include "kolt/cfree.h"
#include "kolt/xutils.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(left);
}

// In the intermediate process: only calls that are safe after fork in a threaded program.
[[noreturn]] void RunAndReport(char* const* argv, int input, int output, int status, int parentsFeed, int parentsRead) {
    close(parentsFeed);
    close(parentsRead);
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    pid_t child = fork();
    if (child == 0) {
        if (dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 || dup2(output, STDERR_FILENO) < 0)
            _exit(126);
        execv(argv[0], argv);
        _exit(127);
    }
    int code = -1;
    if (child > 0) {
        close(input);
        close(output);
        int raw = 0;
        while (waitpid(child, &raw, 0) < 0 && errno == EINTR) {
        }
        code = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    }
    ssize_t ignored = write(status, &code, sizeof code);
    (void)ignored;
    _exit(0);
}

// Writes all of message to fd before the deadline.
bool Feed(int fd, const std::string& message, Clock::time_point deadline) {
    size_t done = 0;
    while (done < message.size()) {
        struct pollfd p = {fd, POLLOUT, 0};
        int ready = poll(&p, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = send(fd, message.data() + done, message.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Reads fd to its end (at most 4 KiB kept) before the deadline.
bool Drain(int fd, std::string& out, Clock::time_point deadline) {
    char buf[1024];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        int ready = poll(&p, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return true;
        if (out.size() < 4096) out.append(buf, size_t(n));
    }
}

}  // namespace

std::string MailMessage(const std::vector<std::string>& to, const std::string& subject, const std::string& body) {
    std::string recipients;
    for (const std::string& a : to) recipients += (recipients.empty() ? "" : ", ") + a;
    std::string m;
    m += "To: " + OneLine(recipients) + "\n";
    m += "Subject: " + OneLine(subject) + "\n";
    m += "Date: " + CXUtils::UtcText(time(nullptr), "%a, %d %b %Y %H:%M:%S +0000") + "\n";
    m += "MIME-Version: 1.0\n";
    m += "Content-Type: text/plain; charset=utf-8\n";
    m += "Content-Transfer-Encoding: 8bit\n";
    m += "Auto-Submitted: auto-generated\n";
    m += "\n";
    m += body;
    if (!body.empty() && body.back() != '\n') m += "\n";
    return m;
}

bool SendMail(const std::vector<std::string>& to, const std::string& message, std::string& why, int timeoutMs) {
    if (to.empty()) {
        why = "no recipient";
        return false;
    }
    if (access(kSendmailPath, X_OK) != 0) {
        why = std::string(kSendmailPath) + " is missing: no mail transport is installed";
        return false;
    }
    std::vector<std::string> args{kSendmailPath, "-oi"};
    args.insert(args.end(), to.begin(), to.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pair[2], out[2], status[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        why = strerror(errno);
        return false;
    }
    UniqueFd feedEnd(pair[0]), inputEnd(pair[1]);
    if (pipe2(out, O_CLOEXEC) != 0) {
        why = strerror(errno);
        return false;
    }
    UniqueFd readOut(out[0]), writeOut(out[1]);
    if (pipe2(status, O_CLOEXEC) != 0) {
        why = strerror(errno);
        return false;
    }
    UniqueFd readStatus(status[0]), writeStatus(status[1]);

    pid_t helper = fork();
    if (helper < 0) {
        why = strerror(errno);
        return false;
    }
    if (helper == 0) {
        setpgid(0, 0);
        RunAndReport(argv.data(), inputEnd.get(), writeOut.get(), writeStatus.get(), feedEnd.get(), readOut.get());
    }
    setpgid(helper, helper);
    inputEnd.reset();
    writeOut.reset();
    writeStatus.reset();
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    bool fed = Feed(feedEnd.get(), message, deadline);
    shutdown(feedEnd.get(), SHUT_WR);  // the end of the message, whoever else holds the socket
    feedEnd.reset();
    std::string said;
    bool ended = Drain(readOut.get(), said, deadline);
    int code = -1;
    std::string statusBytes;
    if (ended) ended = Drain(readStatus.get(), statusBytes, deadline) && statusBytes.size() == sizeof code;
    if (!ended) kill(-helper, SIGKILL);
    // Collected here unless the program's SIGCHLD handler already has.
    while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        why = "sendmail did not finish within " + std::to_string(timeoutMs / 1000) + " seconds";
        return false;
    }
    memcpy(&code, statusBytes.data(), sizeof code);
    if (code == 0 && fed) return true;
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
    said = OneLine(said);
    why = "sendmail " + (code == 127 ? std::string("could not be started") : "ended with status " + std::to_string(code)) +
          (said.empty() ? "" : ": " + said);
    if (code == 0) why = "sendmail did not take the whole message";
    return false;
}
