// Starting and stopping test web servers, ports, and the view of running web servers.
#include "server_process.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace webserver_test {
namespace {
using Clock = std::chrono::steady_clock;
// Polling interval shared by every wait loop in this file, so a wait can run past its deadline by
// up to one interval plus the time of one check.
constexpr auto kPoll = std::chrono::milliseconds(50);

// Signal 0 sent to the negated id delivers nothing but tests whether any process of group pgid
// exists. EPERM means members exist that this process may not signal, such as workers running as
// another user, so the group still counts as alive.
bool GroupAlive(pid_t pgid) { return kill(-pgid, 0) == 0 || errno == EPERM; }

// The group leader is our child: it is reaped on the way, or its zombie would keep the group.
bool WaitGroupGone(pid_t pgid, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    int status;
    // The comma operator runs the non-blocking reap first and lets only GroupAlive decide whether
    // to keep looping; the reaped status is thrown away.
    while (waitpid(pgid, &status, WNOHANG), GroupAlive(pgid)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

// Runs only in the forked child and never returns: either execv replaces the process image or the
// child exits with 127.
[[noreturn]] void ExecServer(const std::vector<std::string>& argv, const std::string& cwd,
                             const std::string& logFile, pid_t parent) {
    // Makes the child the leader of a new group whose id equals its pid, which Stop later signals
    // as -pid.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent id was captured before fork. If that parent died before prctl armed the death
    // signal, the signal would never arrive, so the child quits instead of running unowned.
    if (getppid() != parent) _exit(127);
    int devnull = open("/dev/null", O_RDONLY);
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Any setup failure exits with 127 before exec, and Start has already returned true by then.
    // Such a failure shows up as Running being false or as a listener that never appears.
    if (devnull < 0 || log < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(devnull, 0);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> args;
    // execv takes non-const pointers. The strings in argv live until execv either replaces the
    // process or fails and _exit follows.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}
}  // namespace

bool ServerProcess::Start(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& logFile) {
    // A second Start on an object that still holds a pid is refused; Stop resets m_pid to -1, so
    // the object can be started again.
    if (argv.empty() || m_pid > 0) return false;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) ExecServer(argv, cwd, logFile, parent);
    // Parent and child both call setpgid, and whichever runs first creates the group. If the child
    // has already exec'd, this call fails, but the child's own call has done the work.
    setpgid(pid, pid);  // also from here, so the group exists before Stop could look for it
    m_pid = pid;
    return true;
}

bool ServerProcess::Running() const {
    if (m_pid <= 0) return false;
    int status;
    // waitpid returns 0 while the child runs. Once the child has exited, this call reaps it and
    // later calls fail, so Running keeps returning false.
    return waitpid(m_pid, &status, WNOHANG) == 0;
}

void ServerProcess::Stop() {
    if (m_pid <= 0) return;
    // SIGTERM goes only to the leader, so during the 10 second grace time the server can shut down
    // its own workers.
    kill(m_pid, SIGTERM);
    auto deadline = Clock::now() + std::chrono::seconds(10);
    int status;
    while (waitpid(m_pid, &status, WNOHANG) == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(kPoll);
    }
    // Whatever is left of the server (the master after the grace time, or children that
    // outlived it) goes with the group.
    if (!WaitGroupGone(m_pid, std::chrono::seconds(3))) {
        // SIGKILL reaches every process left in the group. The second wait gives them up to 10
        // more seconds, and its result is not checked.
        kill(-m_pid, SIGKILL);
        WaitGroupGone(m_pid, std::chrono::seconds(10));
    }
    // Reaps the leader if none of the earlier waits did, before the pid is forgotten.
    waitpid(m_pid, &status, WNOHANG);
    m_pid = -1;
}

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick an unused ephemeral port, which getsockname reads back. The
    // socket is closed before returning so that the server can bind the port.
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    close(fd);
    return port;
}

// Only a completed TCP connect counts as in use; a refused connection or a failed socket gives
// false. host must be a dotted IPv4 address.
bool PortInUse(const char* host, int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host, &addr.sin_addr);
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return connected;
}

bool WaitForListener(const char* host, int port, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!PortInUse(host, port)) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

namespace {
// Walks the numeric entries of /proc and reads the first line of each status file, which holds the
// process name. Leading blanks are stripped and the name is compared case-insensitively with each
// wanted name. A process that exits during the scan cannot be read and is skipped.
std::vector<pid_t> ProcessesMatching(const std::vector<const char*>& names) {
    std::vector<pid_t> pids;
    DIR* dir = opendir("/proc");
    if (!dir) return pids;
    while (dirent* entry = readdir(dir)) {
        char* end;
        long pid = strtol(entry->d_name, &end, 10);
        // A non-empty remainder means the entry name has non-digits, such as "self"; an empty or
        // zero name gives pid 0 and is skipped too.
        if (*end || pid <= 0) continue;
        std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
        std::string line;
        if (!std::getline(status, line) || line.rfind("Name:", 0) != 0) continue;
        std::string name = line.substr(5);
        name.erase(0, name.find_first_not_of(" \t"));
        for (const char* wanted : names) {
            if (strcasecmp(name.c_str(), wanted) == 0) {
                pids.push_back(static_cast<pid_t>(pid));
                break;
            }
        }
    }
    closedir(dir);
    return pids;
}
}  // namespace

std::vector<pid_t> WebServerProcesses() { return ProcessesMatching({"httpd", "nginx", "apache", "apache2"}); }

std::vector<pid_t> ProcessesNamed(const char* name) { return ProcessesMatching({name}); }

pid_t WaitForPidFile(const std::string& path, int timeoutMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        std::ifstream in(path);
        long pid = 0;
        // The file is read again on every poll, because it may be absent or not yet written. A
        // positive number is accepted only once kill with signal 0 succeeds on it.
        if (in >> pid && pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0) return static_cast<pid_t>(pid);
        if (Clock::now() > deadline) return -1;
        std::this_thread::sleep_for(kPoll);
    }
}

}  // namespace webserver_test
