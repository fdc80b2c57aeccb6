// Runs one shell command line and collects what it writes on standard output; the command line
// says where standard input and error go.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

struct ShellCommandRun {
    int status = -1;  // exit status, or -1 when the shell did not start or the command was killed
    std::string out;
};

inline ShellCommandRun RunShellCommand(const std::string& command) {
    ShellCommandRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}
