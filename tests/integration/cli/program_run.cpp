// Starting the program under test and reading its output.
#include "program_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

// The process environment handed to posix_spawn, so the child sees the same variables as the test.
extern char** environ;

namespace cli_test {

std::string BuiltProgram() { return std::string(TEVA_DIST_DIR) + "/tevascan"; }

// Overwrites any file already at dir/tevascan; copy_file without an error_code throws
// std::filesystem::filesystem_error when the copy fails.
std::string CopyProgramTo(const std::string& dir) {
    std::string target = dir + "/tevascan";
    std::filesystem::copy_file(BuiltProgram(), target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

ProgramRun Run(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    ProgramRun run;
    int fds[2];
    // A failed pipe yields the default ProgramRun: status -1, empty out and err, seconds 0.
    if (pipe2(fds, O_CLOEXEC) != 0) return run;
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // data() gives the non-const char* that argv needs; words must stay alive until posix_spawn
    // has run.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends carry O_CLOEXEC, so the child keeps only the duplicate on descriptor 1 and not
    // the originals.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Standard error goes to an unnamed file read after the exit, so one poll loop suffices.
    int errFd = open(std::filesystem::temp_directory_path().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // If the unnamed file cannot be opened, the child inherits the test's own stderr and run.err
    // stays empty.
    if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or read would never see end of file after the child
    // closes its stdout.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        if (errFd >= 0) close(errFd);
        return run;
    }

    auto deadline = start + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd pfd{fds[0], POLLIN, 0};
        // The deadline counts from before the spawn: with timeoutMs 30000 and 29990 ms gone, poll
        // waits at most 10 ms. When poll reports nothing ready, the child is killed.
        if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        run.out.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // After a SIGKILL, WIFEXITED is false, so status becomes -1.
    waitpid(pid, &status, 0);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (errFd >= 0) {
        // The child's writes moved the shared file offset to the end, so pread reads from explicit
        // offsets starting at 0.
        for (off_t at = 0;;) {
            ssize_t n = pread(errFd, buf, sizeof buf, at);
            if (n <= 0) break;
            run.err.append(buf, static_cast<size_t>(n));
            at += n;
        }
        close(errFd);
    }
    return run;
}

}  // namespace cli_test
