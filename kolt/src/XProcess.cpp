// Child programs with captured output and time limits, SIGCHLD reaping, the parent watchdog.
#include "kolt/xprocess.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "kolt/xlog.h"
#include "kolt/xsocket.h"
#include "kolt/xthread.h"

// The environment given to the child when the caller passes none.
extern char** environ;

// The watchdog keeps polling while this is TRUE; clearing it lets the thread return after its
// current two-second sleep.
std::atomic<BOOL> sg_bCheckQuit{TRUE};
// Set once the watchdog thread exists; a later InitProcessAttached returns early when it is set.
CXThread* sg_pThread = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// Closes a descriptor when the scope ends.
struct FdGuard {
    int fd = -1;
    FdGuard() = default;
    explicit FdGuard(int f) : fd(f) {}
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    ~FdGuard() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

// The argument vector: the command as argument zero, then args, then a null entry.
struct ArgVector {
    std::vector<CXString> storage;
    std::vector<char*> argv;
    ArgVector(const char* cmd, const CXStringList& args) {
        storage.emplace_back(cmd);
        for (const CXString& a : args) storage.push_back(a);
        // Pointers are taken only after storage is complete, because growing the vector could move
        // the strings' buffers; storage must outlive argv.
        for (CXString& s : storage) argv.push_back(s.data());
        argv.push_back(nullptr);
    }
};

// Starts cmd in a new process group, stdin from /dev/null, stdout (and stderr when asked) on
// outFd. Returns the spawn error number (0 on success).
int SpawnChild(const char* cmd, const CXStringList& args, int outFd, bool alsoStderr, const char* const* envp,
               pid_t* pid) {
    ArgVector av(cmd, args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The inherited ends carry close-on-exec, and dup2 clears that flag on the copy, so the child
    // keeps the descriptor only as stdout (and stderr when asked).
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    if (alsoStderr) posix_spawn_file_actions_adddup2(&actions, outFd, STDERR_FILENO);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attr, &none);
    // An empty mask and default SIGPIPE and SIGCHLD give the child ordinary signal handling,
    // whatever this process blocks or ignores.
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Process group 0 makes the child leader of a new group whose id equals its pid, which
    // KillGroupAndReap relies on with kill(-pid).
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    char* const* env = envp ? const_cast<char* const*>(envp) : environ;
    int rc = posix_spawnp(pid, cmd, &actions, &attr, av.argv.data(), env);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

// Ends the child's whole process group and collects the child unless the SIGCHLD handler
// already has.
void KillGroupAndReap(pid_t pid) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void ReportStartFailure(const char* cmd, int err) { fprintf(stderr, "execvp (%s) faile, errno=%d\n", cmd, err); }

UINT MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // A deadline already passed gives 0 rather than a wrapped-around large value.
    return left <= 0 ? 0 : static_cast<UINT>(left);
}

// Appends the bytes of one read up to the first zero byte: output is treated as text.
void AppendText(CXString& result, const char* buf, ssize_t n) {
    result.append(buf, strnlen(buf, static_cast<size_t>(n)));
}

}  // namespace

bool RunShell2(const char* sCommand, const CXStringList& args, CXString& result, UINT nTimeOutMs, UINT nTotalMs,
               const char* const* envp) {
    assert(sCommand);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
    FdGuard parentEnd(sv[0]), childEnd(sv[1]);

    pid_t pid = 0;
    int rc = SpawnChild(sCommand, args, childEnd.fd, false, envp, &pid);
    // The parent's copy of the child's end must close, or the socket never reports end of file
    // when the child exits.
    childEnd.reset();
    if (rc != 0) {
        ReportStartFailure(sCommand, rc);
        return false;
    }

    // The total limit is at least the idle limit. With 500 ms idle and 3000 ms total, each wait
    // lasts at most 500 ms, a wait that times out is retried, and reading stops after 3 s.
    if (nTotalMs < nTimeOutMs) nTotalMs = nTimeOutMs;
    const auto deadline = Clock::now() + std::chrono::milliseconds(nTotalMs);
    // No output at all within the first idle period counts as failure.
    if (CXSocket::WaitForSingleSocket(parentEnd.fd, nTimeOutMs) != CXSocket::WAIT_READABLE) {
        KillGroupAndReap(pid);
        return false;
    }

    char buf[1025];
    for (;;) {
        UINT left = MsLeft(deadline);
        if (left == 0) break;
        UINT wait = CXSocket::WaitForSingleSocket(parentEnd.fd, left < nTimeOutMs ? left : nTimeOutMs);
        if (wait == CXSocket::WAIT_TIMEOUT) continue;
        if (wait != CXSocket::WAIT_READABLE) break;
        memset(buf, 0, sizeof buf);
        ssize_t n = read(parentEnd.fd, buf, 1024);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        AppendText(result, buf, n);
    }
    parentEnd.reset();
    KillGroupAndReap(pid);
    // The group is killed even after a normal exit, so helpers left in it end too. Only stdout is
    // captured, and the result is true only when some text arrived.
    return !result.empty();
}

bool RunShell3(const char* sCommand, const CXStringList& args, CXString& result, UINT nTimeOutMs) {
    assert(sCommand && "sCommand");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    FdGuard readEnd(fds[0]), writeEnd(fds[1]);

    pid_t pid = 0;
    int rc = SpawnChild(sCommand, args, writeEnd.fd, true, nullptr, &pid);
    writeEnd.reset();
    if (rc != 0) {
        ReportStartFailure(sCommand, rc);
        return false;
    }

    // With RUNSHELL_NO_LIMIT, reads block until every writer has closed its end, and the child is
    // then waited for, not killed.
    const bool limited = nTimeOutMs != RUNSHELL_NO_LIMIT;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? nTimeOutMs : 0);
    char buf[1024];
    for (;;) {
        if (limited) {
            UINT left = MsLeft(deadline);
            // Each read is preceded by a wait bounded by the time left, so a silent child cannot
            // hold the loop past the deadline.
            if (left == 0 || CXSocket::WaitForSingleSocket(readEnd.fd, left) != CXSocket::WAIT_READABLE) break;
        }
        ssize_t n = read(readEnd.fd, buf, 1023);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        // Unlike RunShell2, zero bytes are kept and stderr is merged into the same text.
        result.append(buf, static_cast<size_t>(n));
    }
    readEnd.reset();
    if (limited) {
        KillGroupAndReap(pid);
    } else {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // True whenever the child started, even with no output.
    return true;
}

namespace {

// Async-signal-safe decimal text of a process id.
size_t FormatPid(char* out, long v) {
    char tmp[24];
    size_t n = 0;
    // The do-while gives "0" for zero; v is a positive pid here, so no sign is handled.
    do tmp[n++] = static_cast<char>('0' + v % 10);
    while ((v /= 10) > 0);
    for (size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
    return n;
}

void handleChildQuit(int /*sig*/) {
    int savedErrno = errno;
    pid_t pid;
    // Several exits may arrive as one signal, so every finished child is collected, and WNOHANG
    // keeps the handler from blocking. Children that RunShell2 and RunShell3 wait for can be
    // reaped here first.
    while ((pid = waitpid(-1, nullptr, WNOHANG)) > 0) {
        if (CXLog::m_snDefaultDbgLevel > 7) {
            // Only write(2) here: the handler may interrupt anything, stdio included.
            char line[64] = "child <";
            size_t n = 7 + FormatPid(line + 7, pid);
            // Sixteen bytes: the text without its terminating zero.
            memcpy(line + n, "> exit by self\n\n", 16);
            ssize_t ignored = write(STDOUT_FILENO, line, n + 16);
            (void)ignored;
        }
    }
    // errno is restored so the code the signal interrupted sees its own value.
    errno = savedErrno;
}

pid_t g_startParent = 0;

// The watchdog: the program ends once the process that started it has gone (the program was
// handed to init or to a subreaper, so the parent id changed).
int childAutoQuit(void*) {
    while (sg_bCheckQuit) {
        // Checked every two seconds, so the program can outlive its parent by up to that long.
        if (getppid() != g_startParent) {
            if (CXLog::m_snDefaultDbgLevel > 7)
                CXLog::PrintOnly(CXLog::LOG_Debug, "child <%d> exit, parent is init(1)\n", static_cast<int>(getpid()));
            // _exit skips the flushing done at normal exit, so pending output is written first.
            fflush(stdout);
            _exit(255);
        }
        CXThread::Sleep(2000);
    }
    return 0;
}

UINT WatchdogStackSize() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 256 * 1024;  // sanitizer frames are much larger
#else
    // Never below PTHREAD_STACK_MIN, with 16 KiB as the floor.
    long minimum = PTHREAD_STACK_MIN;
    return minimum > 16384 ? static_cast<UINT>(minimum) : 16384;
#endif
}

}  // namespace

void CXProcess::Init() {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = handleChildQuit;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART resumes system calls the signal interrupts; SA_NOCLDSTOP keeps stopped or
    // continued children from raising it.
    sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
    sigaction(SIGCHLD, &sa, nullptr);
}

void CXProcess::InitProcessAttached(pid_t parent) {
    if (sg_pThread) return;
    // A parent of 0 means the parent at the time of this call.
    g_startParent = parent != 0 ? parent : getppid();
    sg_pThread = new CXThread();
    sg_pThread->CreateThread(childAutoQuit, nullptr, WatchdogStackSize());
}

CXString CXProcess::GetCurrentExcutePath() {
    char path[PATH_MAX + 1];
    // readlink adds no terminator, so the returned length bounds the copy; a failure gives an
    // empty string.
    ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    if (n <= 0) return CXString();
    return CXString(path, static_cast<size_t>(n));
}

CXString CXProcess::GetCurrentExcuteName() {
    CXString path = GetCurrentExcutePath();
    int slash = path.ReverseFind('/');
    return slash < 0 ? path : path.Mid(slash);
}

CXString GetAppPath() {
    CXString path = CXProcess::GetCurrentExcutePath();
    int slash = path.ReverseFind('/');
    return slash < 0 ? CXString() : path.Left(slash);
}
