// Runs the sandbox launcher installed as "php" in the program directory and collects its output.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

// status is the exit code, or -1 without a pipe or a normal exit; output is standard output only;
// seconds spans fork to waitpid.
struct LaunchResult {
    int status = -1;
    std::string output;
    double seconds = 0;
};

inline const std::string& LauncherPath() {
    static const std::string path = std::string(TEVA_DIST_DIR) + "/php";
    return path;
}

inline LaunchResult Launch(const std::vector<std::string>& args) {
    LaunchResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    // The child's argv[0] is the launcher path itself, and exit code 126 marks an execv that
    // failed.
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(LauncherPath().c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(LauncherPath().c_str(), argv.data());
        _exit(126);
    }
    // Closing the parent's write end lets read see end-of-file once the child closes its copy;
    // draining before waitpid keeps a child with much output from blocking on a full pipe.
    close(fds[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.output.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
}
