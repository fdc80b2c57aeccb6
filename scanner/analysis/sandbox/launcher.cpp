// The launcher's command line and the probe of the confinement this machine offers.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/sandbox/php_sandbox.h"
#include "analysis/sandbox/sandbox_child.h"

#ifndef TEVA_PHP_CLI
// Used unless the build defines another path; it becomes the default php program of every Request
// this launcher makes.
#define TEVA_PHP_CLI "/usr/bin/php"
#endif
#ifndef TEVA_BWRAP
#define TEVA_BWRAP "/usr/bin/bwrap"
#endif

namespace sandbox {
namespace {

// Exit statuses of the launcher.
constexpr int kRan = 0;
// The statuses LauncherMain returns; 2 and 3 come before anything is run, 4 when no confinement
// started, 5 when Run reported a limit reached.
constexpr int kBadArguments = 2;
constexpr int kUnreadable = 3;
constexpr int kNoSandbox = 4;
constexpr int kLimitReached = 5;

// Scripts of 1 MiB (1048576 bytes) or more are refused, since OpenScript rejects st_size >=
// kMaxScript.
constexpr long long kMaxScript = 1 << 20;
constexpr const char* kProbeScript = "<?php echo 'sandbox-ok';";

Programs DefaultPrograms() {
    Programs p;
    p.phpCli = TEVA_PHP_CLI;
    p.bwrap = TEVA_BWRAP;
    return p;
}

// O_NONBLOCK keeps open from hanging on a FIFO, and O_NOFOLLOW refuses a symbolic link as the last
// path part; fstat then admits only a regular file under the size bound.
int OpenScript(const char* path) {
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kMaxScript) {
        close(fd);
        return -1;
    }
    // Clears the file status flags, O_NONBLOCK among them, so later reads of the script block
    // normally; O_CLOEXEC is a descriptor flag and stays set.
    fcntl(fd, F_SETFL, 0);
    return fd;
}

// True only when the one-line script runs under this kind and prints exactly "sandbox-ok", with no
// extra byte such as a newline.
bool ProbeKind(const Programs& programs, Kind kind) {
    int script = memfd_create("probe", MFD_CLOEXEC);
    int fds[2];
    if (script < 0 || pipe2(fds, O_CLOEXEC) != 0) {
        if (script >= 0) close(script);
        return false;
    }
    // The script is written to a memfd and rewound, because a Request needs the content readable
    // from offset 0.
    bool ok = write(script, kProbeScript, strlen(kProbeScript)) == static_cast<ssize_t>(strlen(kProbeScript)) &&
              lseek(script, 0, SEEK_SET) == 0;
    Request req;
    req.scriptFd = script;
    req.kind = kind;
    req.programs = programs;
    // Result{} has started false, so a failed write or seek makes the probe fail without running
    // anything.
    Result r = ok ? Run(req, fds[1]) : Result{};
    // The write end is closed before reading, so the read cannot wait on this process's own open
    // copy of it.
    close(fds[1]);
    // Zero-filled and read with one byte spare, so buf always ends in a NUL for strcmp.
    char buf[64] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    close(script);
    return r.started && n > 0 && strcmp(buf, "sandbox-ok") == 0;
}

// Compiles the script confined and prints kSyntaxOk, or what the interpreter said against it, or
// kNoConfinement.
int CheckSyntax(Request& req, Kind forced) {
    req.syntaxCheckOnly = true;
    int out = memfd_create("syntax", MFD_CLOEXEC);
    if (out < 0) return kUnreadable;
    Result result;
    Kind used = forced;
    if (forced == Kind::None) {
        used = RunWithFallback(req, out, result);
    } else {
        req.kind = forced;
        result = Run(req, out);
        if (!result.started) used = Kind::None;
    }
    std::string said;
    char buf[4096];
    ssize_t n;
    if (lseek(out, 0, SEEK_SET) == 0)
        while ((n = read(out, buf, sizeof buf)) > 0 && said.size() < 8192) said.append(buf, size_t(n));
    close(out);
    if (used == Kind::None) {
        printf("%s\n", kNoConfinement);
        return kNoSandbox;
    }
    // A run stopped by a limit prints nothing, so the caller sees only status 5.
    if (result.killed) return kLimitReached;
    // php -l names the script only after this opening when it compiles; a complaint comes first.
    if (said.rfind("No syntax errors detected", 0) == 0) {
        printf("%s\n", kSyntaxOk);
    } else {
        // Trailing spaces and line ends are cut; output made only of them, or none, prints "no
        // answer from php".
        size_t end = said.find_last_not_of(" \r\n");
        printf("%s\n", end == std::string::npos ? "no answer from php" : said.substr(0, end + 1).c_str());
    }
    return kRan;
}

bool ParseKind(const char* arg, Kind& kind) {
    if (strcmp(arg, "--sandbox=bwrap") == 0) kind = Kind::Bwrap;
    else if (strcmp(arg, "--sandbox=namespaces") == 0) kind = Kind::Namespaces;
    else return false;
    return true;
}

}  // namespace

Kind Probe(const Programs& programs) {
    // Bubblewrap is tried before the namespace confinement; the first kind that passes is
    // reported.
    for (Kind kind : {Kind::Bwrap, Kind::Namespaces})
        if (ProbeKind(programs, kind)) return kind;
    return Kind::None;
}

int LauncherMain(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], kExecStageArg) == 0) ExecStage(argv + 2);  // inside bubblewrap
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);  // nothing outlives the scanner
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);  // the sandbox's orphans come back to be reaped
    Programs programs = DefaultPrograms();
    if (argc == 2 && strcmp(argv[1], "--probe") == 0) {
        printf("%s\n", KindName(Probe(programs)));
        return kRan;
    }
    // Options are taken in a fixed order: a kind, then "--show-code" or "--trace", then
    // "--syntax-check", then exactly "-c php.ini script". For "--sandbox=bwrap --trace -c a.ini
    // s.php", i ends at 3 and argc - i is 3.
    int i = 1;
    Kind forced = Kind::None;
    if (i < argc && ParseKind(argv[i], forced)) ++i;
    bool trace = i < argc && strcmp(argv[i], "--trace") == 0;
    bool showCode = trace || (i < argc && strcmp(argv[i], "--show-code") == 0);
    if (showCode) ++i;
    // "--syntax-check" is looked for only when no show-code option was taken, so the two never
    // combine.
    bool syntaxCheck = !showCode && i < argc && strcmp(argv[i], "--syntax-check") == 0;
    if (syntaxCheck) ++i;
    if (argc - i != 3 || strcmp(argv[i], "-c") != 0) {
        fprintf(stderr,
                "usage: %s [--sandbox=bwrap|namespaces] [--show-code | --trace | --syntax-check] -c php.ini "
                "script.php | --probe\n",
                argv[0]);
        return kBadArguments;
    }
    Request req;
    req.programs = programs;
    // Without the hardened settings nothing is run.
    if (!ReadIniSettings(argv[i + 1], req.ini)) return kUnreadable;
    req.scriptFd = OpenScript(argv[i + 2]);
    if (req.scriptFd < 0) return kUnreadable;
    if (syntaxCheck) {
        int status = CheckSyntax(req, forced);
        close(req.scriptFd);
        return status;
    }
    if (showCode) {
        // The original descriptor is closed once the hooked copy exists; a failed copy ends with
        // kUnreadable.
        int shown = ScriptWithCodeShown(req.scriptFd, trace);
        close(req.scriptFd);
        req.scriptFd = shown;
        if (req.scriptFd < 0) return kUnreadable;
    }

    Result result;
    Kind used = forced;
    if (forced == Kind::None) {
        used = RunWithFallback(req, STDOUT_FILENO, result);
    } else {
        req.kind = forced;
        result = Run(req, STDOUT_FILENO);
        if (!result.started) used = Kind::None;
    }
    close(req.scriptFd);
    // A forced kind that could not start is reported as kNoSandbox, with no fallback to the other
    // kind.
    if (used == Kind::None) return kNoSandbox;
    return result.killed ? kLimitReached : kRan;
}

}  // namespace sandbox
