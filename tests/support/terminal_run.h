// Runs a program on a pseudo-terminal, as an operator at a console would: standard input,
// output and error are the terminal. The given input is typed once the program has started;
// everything the program writes is collected until it ends or the time runs out.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

struct TerminalRun {
    int status = -1;  // exit status, or -1 when killed or not started
    std::string out;
};

// onOutput, when given, sees the output collected so far after every read and may return true
// to have the program sent stopSignal there (the run then counts as killed).
template <class Stop>
TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& argv, const std::string& input,
                          int timeoutMs, Stop&& onOutput, int stopSignal = SIGKILL) {
    TerminalRun run;
    int master = -1;
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) return run;
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execv(args[0], args.data());
        _exit(127);
    }
    if (!input.empty()) {
        ssize_t ignored = write(master, input.data(), input.size());
        (void)ignored;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool killed = false;
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{master, POLLIN, 0};
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            killed = true;
            break;
        }
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;  // EIO once the program and its children closed the terminal
        run.out.append(buf, static_cast<size_t>(n));
        if (onOutput(run.out)) {
            kill(pid, stopSignal);
            killed = true;
            break;
        }
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = !killed && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

inline TerminalRun RunOnTerminal(const std::string& dir, const std::vector<std::string>& argv,
                                 const std::string& input, int timeoutMs = 120000) {
    return RunOnTerminal(dir, argv, input, timeoutMs, [](const std::string&) { return false; });
}
