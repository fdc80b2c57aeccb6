// The child side of a confined run (between fork and exec), and the helpers the launcher's files
// share; used by the launcher only.
#pragma once

#include <string>
#include <vector>

#include "analysis/sandbox/php_sandbox.h"

namespace sandbox {

// Descriptors handed to bubblewrap start here: script content, seccomp program, info pipe.
constexpr int kFirstPassedFd = 3;
// The interpreter is started through these descriptors: kExecFd holds php (opened with O_PATH),
// kStageFd the launcher itself, which bubblewrap runs as the exec stage. Both lie above the
// confined run's descriptor limit, so once php runs no descriptor of that number can exist
// again and the exec guard (execveat of kExecFd only) admits no further program.
constexpr int kExecFd = 1000;
constexpr int kStageFd = 1001;
// The launcher's first argument that makes it the exec stage: "--exec-stage php-args...".
inline constexpr const char* kExecStageArg = "--exec-stage";
// Where the script appears inside the confinement.
inline constexpr const char* kScriptDir = "/tmp";
inline constexpr const char* kScriptPath = "/tmp/script.php";

// Writes every byte to the descriptor, going on after signals and short writes; false on any error.
bool WriteAll(int fd, const void* data, size_t len);

std::vector<std::string> PhpArguments(const Request& req);
std::vector<std::string> BwrapArguments(const Request& req);

// Sets up the confinement of req.kind in the calling (forked) process and executes php; never
// returns (exit status 127 when something could not be set up).
[[noreturn]] void ExecConfined(const Request& req, int outFd, int seccompFd, int infoFd);

// The exec stage inside bubblewrap: installs the exec guard and runs php through kExecFd;
// never returns (status 127 on failure).
[[noreturn]] void ExecStage(char** phpArgv);

}  // namespace sandbox
