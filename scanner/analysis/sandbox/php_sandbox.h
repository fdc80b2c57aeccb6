// Running one suspicious PHP file, once, confined: the launcher installed as "php" in the
// program directory starts the distribution's php-cli inside bubblewrap (or, where that cannot
// start, inside namespaces it sets up itself as root) with no network, a read-only file system
// but for a private /tmp, no way to start processes, an unprivileged user, an empty
// environment and bounded CPU, memory, file size, wall time and output. Where no confinement
// can be set up nothing is run.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace sandbox {

enum class Kind { None, Bwrap, Namespaces };

const char* KindName(Kind kind);

struct Limits {
    unsigned cpuSeconds = 2;
    unsigned long long memoryBytes = 512ull << 20;
    unsigned long long fileBytes = 1ull << 20;
    unsigned long long tmpBytes = 8ull << 20;
    unsigned openFiles = 64;
    unsigned wallMs = 3000;
    size_t outputBytes = 1u << 20;
};

// Where the pieces live; the defaults are the Debian paths.
struct Programs {
    std::string phpCli = "/usr/bin/php";
    std::string bwrap = "/usr/bin/bwrap";
};

struct Request {
    int scriptFd = -1;               // the script's content, readable from offset 0
    std::vector<std::string> ini;    // "key=value" settings, each passed as -d
    Kind kind = Kind::Bwrap;         // the confinement to set up (no fallback here)
    bool syntaxCheckOnly = false;    // php -l: the script is compiled, never run
    Limits limits;
    Programs programs;
};

// The outcome of one run.
struct Result {
    bool started = false;       // the confinement was set up and php was started
    bool killed = false;        // a limit (wall time, output) was reached
    size_t outputBytes = 0;     // bytes relayed
};

// Reads "key = value" lines of an ini file (comments, sections and blank lines skipped).
bool ReadIniSettings(const std::string& path, std::vector<std::string>& settings);

// The seccomp program: no new processes (threads stay possible), no sockets, no namespace,
// mount, tracing or kernel-module calls. Returned as raw sock_filter instructions.
std::vector<unsigned char> BuildSeccompProgram();
// Installs that program on the calling thread (after PR_SET_NO_NEW_PRIVS). True on success.
bool InstallSeccomp();
// The exec guard, stacked on that program right before php starts: execve is refused, and
// execveat only runs the program open at execFd, so the one exec that starts php is the last.
std::vector<unsigned char> BuildExecGuardProgram(int execFd);
bool InstallExecGuard(int execFd);

// The user the script runs as: "nobody" when started as root, else the caller.
void TargetUser(uid_t& uid, gid_t& gid);

// Starts php for the request in a new session and relays its standard output to outFd until
// it ends or a limit is reached; the whole process group is killed before returning.
Result Run(const Request& request, int outFd);

// Runs the request with bubblewrap, falling back to the namespace confinement; None when
// neither could be set up (nothing ran).
Kind RunWithFallback(Request request, int outFd, Result& result);

// The confinement this machine offers, found by running a one-line script through each.
Kind Probe(const Programs& programs);

// A new descriptor holding the script of scriptFd behind the hook that prints the code the script
// builds at run time (eval's argument, code strings of assert, create_function and preg_replace
// with the e modifier) before it runs; -1 on failure. traceRequests: every request source answers
// a marker and a marker reaching code, a command or a script file is reported on its own line
// (kTraceLinePrefix).
int ScriptWithCodeShown(int scriptFd, bool traceRequests = false);

// How the lines of a traced run's reports begin (each at the start of a line).
inline constexpr const char* kTraceLinePrefix = "\x1eteva-trace ";

// The launcher's command line: "-c php.ini script.php" runs the script; "--probe" prints the
// confinement kind; "--sandbox=bwrap|namespaces" before "-c" forces one kind; "--show-code"
// before "-c" runs the script behind the hook of ScriptWithCodeShown, "--trace" the same with
// requests traced; "--syntax-check" before "-c" only compiles it and prints kSyntaxOk alone, the
// interpreter's complaint, or kNoConfinement alone when no confinement could be set up.
int LauncherMain(int argc, char** argv);

// The launcher's whole answer to "--syntax-check" for a script that compiles.
inline constexpr const char* kSyntaxOk = "syntax-ok";
// Its whole answer when nothing could be compiled because no confinement can start here.
inline constexpr const char* kNoConfinement = "no-confinement";

}  // namespace sandbox
