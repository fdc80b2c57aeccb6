// The child side of a confined run (between fork and exec); used by the launcher only.
#pragma once

#include <string>
#include <vector>

#include "analysis/sandbox/php_sandbox.h"

namespace sandbox {

// Descriptors handed to bubblewrap start here: script content, seccomp program, info pipe.
constexpr int kFirstPassedFd = 3;
// Where the script appears inside the confinement.
inline constexpr const char* kScriptDir = "/tmp";
inline constexpr const char* kScriptPath = "/tmp/script.php";

std::vector<std::string> PhpArguments(const Request& req);
std::vector<std::string> BwrapArguments(const Request& req);

// Sets up the confinement of req.kind in the calling (forked) process and executes php; never
// returns (exit status 127 when something could not be set up).
[[noreturn]] void ExecConfined(const Request& req, int outFd, int seccompFd, int infoFd);

}  // namespace sandbox
