// The launcher's side of a confined run: start the child, relay its output within the
// limits, and make sure nothing of it is left when the run ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include "analysis/sandbox/sandbox_child.h"

namespace sandbox {
namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() {
        int f = fd_;
        fd_ = -1;
        return f;
    }
    void reset(int f = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = f;
    }

private:
    int fd_ = -1;
};

bool MakePipe(Fd& readEnd, Fd& writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd.reset(fds[0]);
    writeEnd.reset(fds[1]);
    return true;
}

int MsLeft(Clock::time_point deadline) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return ms <= 0 ? 0 : static_cast<int>(ms);
}

// The seccomp program in a pipe; it is far smaller than a pipe's buffer.
bool SeccompPipe(Fd& readEnd) {
    Fd writeEnd;
    if (!MakePipe(readEnd, writeEnd)) return false;
    std::vector<unsigned char> prog = BuildSeccompProgram();
    return WriteAll(writeEnd.get(), prog.data(), prog.size());
}

// Waits until bubblewrap reports the sandbox ready on its info pipe, or gives up.
bool WaitForSetup(int infoFd, Clock::time_point deadline) {
    for (;;) {
        pollfd p{infoFd, POLLIN, 0};
        int r = poll(&p, 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        char buf[512];
        ssize_t n = read(infoFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

// Copies the child's output to outFd until it closes, the output cap or the deadline.
void Relay(int fromFd, int outFd, const Limits& limits, Clock::time_point deadline, Result& result) {
    char buf[16384];
    for (;;) {
        pollfd p{fromFd, POLLIN, 0};
        int r = poll(&p, 1, MsLeft(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            result.killed = true;
            return;
        }
        ssize_t n = read(fromFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        size_t room = limits.outputBytes - result.outputBytes;
        size_t take = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
        if (!WriteAll(outFd, buf, take)) {
            result.killed = true;
            return;
        }
        result.outputBytes += take;
        if (result.outputBytes >= limits.outputBytes) {
            result.killed = true;
            return;
        }
    }
}

// Waits for the child until the deadline; false when it is still running.
bool WaitChild(pid_t pid, Clock::time_point deadline) {
    Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        int status;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR)) return true;
        int left = MsLeft(deadline);
        if (left == 0) return false;
        if (pidfd.get() >= 0) {
            pollfd p{pidfd.get(), POLLIN, 0};
            poll(&p, 1, left);
        } else {
            usleep(5000);
        }
    }
}

// The run's processes inside bubblewrap's pid namespace die with bubblewrap, but not at the
// same instant; a launcher that is their subreaper inherits them and waits until they are gone.
void ReapOrphans(Clock::time_point deadline) {
    int subreaper = 0;
    if (prctl(PR_GET_CHILD_SUBREAPER, &subreaper) != 0 || !subreaper) return;
    for (;;) {
        pid_t r = waitpid(-1, nullptr, WNOHANG);
        if (r > 0) continue;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || Clock::now() >= deadline) return;  // ECHILD: nothing left
        usleep(2000);
    }
}

void KillGroup(pid_t pid) {
    kill(-pid, SIGKILL);
    kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ReapOrphans(Clock::now() + std::chrono::seconds(5));
}

}  // namespace

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Bwrap: return "bwrap";
    case Kind::Namespaces: return "namespaces";
    default: return "none";
    }
}

bool ReadIniSettings(const std::string& path, std::vector<std::string>& settings) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    auto trim = [](std::string s) {
        const char* blanks = " \t\r\n";
        size_t b = s.find_first_not_of(blanks);
        if (b == std::string::npos) return std::string();
        return s.substr(b, s.find_last_not_of(blanks) - b + 1);
    };
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        settings.push_back(trim(line.substr(0, eq)) + "=" + trim(line.substr(eq + 1)));
    }
    return true;
}

Result Run(const Request& req, int outFd) {
    Result result;
    const auto deadline = Clock::now() + std::chrono::milliseconds(req.limits.wallMs);
    Fd outRead, outWrite, infoRead, infoWrite, seccomp;
    if (!MakePipe(outRead, outWrite) || !MakePipe(infoRead, infoWrite)) return result;
    if (req.kind == Kind::Bwrap && !SeccompPipe(seccomp)) return result;

    pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) ExecConfined(req, outWrite.get(), seccomp.get(), infoWrite.get());
    outWrite.reset();
    infoWrite.reset();
    seccomp.reset();

    // bubblewrap (or our own child) writes to the info pipe once the confinement stands;
    // without that php never ran.
    result.started = WaitForSetup(infoRead.get(), deadline);
    if (result.started) {
        Relay(outRead.get(), outFd, req.limits, deadline, result);
        if (!result.killed && !WaitChild(pid, deadline)) result.killed = true;
    }
    KillGroup(pid);
    return result;
}

Kind RunWithFallback(Request req, int outFd, Result& result) {
    for (Kind kind : {Kind::Bwrap, Kind::Namespaces}) {
        req.kind = kind;
        result = Run(req, outFd);
        if (result.started) return kind;
    }
    return Kind::None;
}

bool WriteAll(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
        ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace sandbox
