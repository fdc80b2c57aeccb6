// The confined child: what runs between fork and exec of bubblewrap or php. Limits first,
// then the namespaces (namespace kind), then the user change, then the filters, then exec.
// Every failure ends the child with status 127 before php could run.
//
// php is started through a descriptor (execveat of kExecFd) under the exec guard, which
// refuses every other exec: a script that gets to call execve (pcntl_exec under a relaxed
// php.ini) starts nothing. Under bubblewrap the guard is installed by the exec stage, the
// launcher run again inside the sandbox, because bubblewrap itself must exec.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "analysis/sandbox/sandbox_child.h"

namespace sandbox {

void TargetUser(uid_t& uid, gid_t& gid) {
    uid = getuid();
    gid = getgid();
    if (geteuid() != 0) return;
    uid = 65534;
    gid = 65534;
    if (const passwd* pw = getpwnam("nobody")) {
        uid = pw->pw_uid;
        gid = pw->pw_gid;
    }
}

namespace {

[[noreturn]] void Fail() { _exit(127); }

void SetLimit(int resource, rlim_t soft, rlim_t hard) {
    rlimit current;
    if (getrlimit(resource, &current) == 0 && current.rlim_max != RLIM_INFINITY && current.rlim_max < hard) {
        hard = current.rlim_max;
        if (soft > hard) soft = hard;
    }
    rlimit r{soft, hard};
    if (setrlimit(resource, &r) != 0) Fail();
}

void ApplyLimits(const Limits& l) {
    SetLimit(RLIMIT_CPU, l.cpuSeconds, l.cpuSeconds + 1);
    SetLimit(RLIMIT_AS, l.memoryBytes, l.memoryBytes);
    SetLimit(RLIMIT_FSIZE, l.fileBytes, l.fileBytes);
    SetLimit(RLIMIT_NOFILE, l.openFiles, l.openFiles);
    SetLimit(RLIMIT_CORE, 0, 0);
    SetLimit(RLIMIT_MEMLOCK, 0, 0);
}

// Standard input from /dev/null, output to the relay pipe, errors discarded.
void WireStdio(int outFd) {
    int devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devnull < 0) Fail();
    if (dup2(devnull, STDIN_FILENO) < 0 || dup2(outFd, STDOUT_FILENO) < 0 || dup2(devnull, STDERR_FILENO) < 0) Fail();
}

// Moves the descriptors the exec'd program needs to fixed numbers and closes every other one.
// Copies go above the target range first so that no target overwrites a source.
void ArrangeFds(const std::vector<int>& keep) {
    std::vector<int> high;
    for (int fd : keep) {
        int copy = fcntl(fd, F_DUPFD_CLOEXEC, 20);
        if (copy < 0) Fail();
        high.push_back(copy);
    }
    int next = kFirstPassedFd;
    for (int fd : high)
        if (dup2(fd, next++) < 0) Fail();  // dup2 leaves the copy open across exec
    if (close_range(static_cast<unsigned>(next), ~0u, 0) != 0) Fail();
}

void DropPrivileges() {
    uid_t uid;
    gid_t gid;
    TargetUser(uid, gid);
    if (geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) Fail();
        if (setuid(0) == 0 || geteuid() != uid) Fail();  // there must be no way back
    }
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) Fail();
    // Set after the user change, which clears it; exec of php keeps it.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) Fail();
}

std::vector<char*> Argv(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Copies the script from its descriptor into the private /tmp, readable by the target user.
void CopyScript(int scriptFd, const char* dest) {
    int out = open(dest, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444);
    if (out < 0) Fail();
    if (lseek(scriptFd, 0, SEEK_SET) < 0) Fail();
    char buf[65536];
    for (;;) {
        ssize_t n = read(scriptFd, buf, sizeof buf);
        if (n < 0) Fail();
        if (n == 0) break;
        if (write(out, buf, static_cast<size_t>(n)) != n) Fail();
    }
    close(out);
}

// Opens what the exec needs at its fixed number: inherited across exec when pass is true.
void PlaceFd(const char* path, int flags, int number, bool pass) {
    int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0) Fail();
    if (dup3(fd, number, pass ? 0 : O_CLOEXEC) != number) Fail();
    close(fd);
}

// The first process of the new PID namespace carries on; the one that created it only waits
// for it and ends with its status, holding none of the run's descriptors.
void ForkIntoPidNamespace() {
    pid_t pid = fork();
    if (pid < 0) Fail();
    if (pid == 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    close_range(0, ~0u, 0);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) _exit(127);
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}

// As root: new mount, PID, network, IPC and UTS namespaces; everything read-only; a fresh
// tmpfs on /tmp holding the script; a /proc that shows only the run's own processes.
void EnterNamespaces(const Request& req) {
    if (unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS) != 0) Fail();
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Fail();
    mount_attr attr{};
    attr.attr_set = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID;
    if (mount_setattr(AT_FDCWD, "/", AT_RECURSIVE, &attr, sizeof attr) != 0) Fail();
    char opts[64];
    snprintf(opts, sizeof opts, "size=%llu,mode=1777", req.limits.tmpBytes);
    if (mount("tmpfs", kScriptDir, "tmpfs", MS_NOSUID | MS_NODEV, opts) != 0) Fail();
    CopyScript(req.scriptFd, kScriptPath);
    if (chdir(kScriptDir) != 0) Fail();
    ForkIntoPidNamespace();
    if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) Fail();
}

[[noreturn]] void ExecThroughFd(char* const* argv) {
    char* const noEnv[] = {nullptr};
    syscall(SYS_execveat, kExecFd, "", argv, noEnv, AT_EMPTY_PATH);
    Fail();
}

}  // namespace

std::vector<std::string> PhpArguments(const Request& req) {
    std::vector<std::string> args{req.programs.phpCli, "-n"};
    for (const std::string& s : req.ini) {
        args.push_back("-d");
        args.push_back(s);
    }
    if (req.syntaxCheckOnly) {
        // The complaint is the answer, so it goes to the output the launcher reads.
        for (const char* s : {"display_errors=stdout", "error_reporting=-1", "log_errors=Off"}) {
            args.push_back("-d");
            args.push_back(s);
        }
        args.push_back("-l");
    }
    args.push_back(kScriptPath);
    return args;
}

std::vector<std::string> BwrapArguments(const Request& req) {
    const std::string script = std::to_string(kFirstPassedFd);
    const std::string seccomp = std::to_string(kFirstPassedFd + 1);
    const std::string info = std::to_string(kFirstPassedFd + 2);
    std::vector<std::string> args{
        req.programs.bwrap, "--unshare-all", "--unshare-user", "--disable-userns", "--die-with-parent",
        "--new-session", "--cap-drop", "ALL", "--clearenv",
        "--ro-bind", "/", "/", "--proc", "/proc", "--dev", "/dev",
        "--size", std::to_string(req.limits.tmpBytes), "--tmpfs", "/dev/shm",
        "--size", std::to_string(req.limits.tmpBytes), "--tmpfs", kScriptDir,
        "--perms", "0444", "--ro-bind-data", script, kScriptPath,
        "--chdir", kScriptDir, "--seccomp", seccomp, "--info-fd", info, "--",
        "/proc/self/fd/" + std::to_string(kStageFd), kExecStageArg};
    for (const std::string& a : PhpArguments(req)) args.push_back(a);
    return args;
}

[[noreturn]] void ExecConfined(const Request& req, int outFd, int seccompFd, int infoFd) {
    setsid();
    WireStdio(outFd);
    char* const noEnv[] = {nullptr};
    if (req.kind == Kind::Bwrap) {
        ArrangeFds({req.scriptFd, seccompFd, infoFd});
        PlaceFd(req.programs.phpCli.c_str(), O_PATH, kExecFd, true);
        PlaceFd("/proc/self/exe", O_RDONLY, kStageFd, true);
        ApplyLimits(req.limits);
        DropPrivileges();
        std::vector<std::string> args = BwrapArguments(req);
        std::vector<char*> argv = Argv(args);
        execve(req.programs.bwrap.c_str(), argv.data(), noEnv);
        Fail();
    }
    if (geteuid() != 0) Fail();  // the namespace kind needs root to set itself up
    EnterNamespaces(req);
    ArrangeFds({infoFd});
    const int ready = kFirstPassedFd;
    if (fcntl(ready, F_SETFD, FD_CLOEXEC) != 0) Fail();
    PlaceFd(req.programs.phpCli.c_str(), O_PATH, kExecFd, false);
    ApplyLimits(req.limits);
    DropPrivileges();
    if (!InstallSeccomp() || !InstallExecGuard(kExecFd)) Fail();
    std::vector<std::string> args = PhpArguments(req);
    std::vector<char*> argv = Argv(args);
    // Tells the launcher that the confinement stands; the pipe closes with the exec.
    if (write(ready, "1", 1) != 1) Fail();
    ExecThroughFd(argv.data());
}

void ExecStage(char** phpArgv) {
    close(kStageFd);
    if (fcntl(kExecFd, F_SETFD, FD_CLOEXEC) != 0 || !InstallExecGuard(kExecFd)) Fail();
    ExecThroughFd(phpArgv);
}

}  // namespace sandbox
