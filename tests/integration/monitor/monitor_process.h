// One tevascan -m process of a test, with its output in a file of the program directory, and the
// waits on log.s3 the monitor tests share.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fanotify.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "integration/scan/scan_program.h"

extern char** environ;

namespace monitor_test {
// A bound for a loaded machine, not the latency: the deep pass runs at idle priority, so a test
// running beside it on every core can hold it back for many seconds.
constexpr auto kPatience = std::chrono::seconds(60);

// One monitor process with its output in a file of the program directory.
class Monitor {
public:
    // extra: more arguments; launcher: a command the monitor is started through.
    explicit Monitor(const ScanProgram& p, const std::string& outName = "monitor.out",
                     const std::vector<std::string>& extra = {}, const std::vector<std::string>& launcher = {})
        : m_out(p.file(outName)) {
        std::vector<std::string> words = launcher;
        for (const std::string& w : {p.file("tevascan"), std::string("-m"), std::string("-b"), p.web()}) words.push_back(w);
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Monitor() {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    std::string Output() const { return ReadFile(m_out); }

    bool WaitForOutput(const std::string& text) const {
        auto end = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < end) {
            if (Output().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The exit status after SIGTERM; -1 when it did not end in time.
    int Stop() {
        kill(m_pid, SIGTERM);
        return Wait();
    }
    // The exit status once it ends by itself; -1 when it did not end in time.
    int Wait() {
        auto end = std::chrono::steady_clock::now() + kPatience;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

private:
    std::string m_out;
    pid_t m_pid = -1;
};

// What keeps this kernel or container from marking dir's filesystem with directory handles
// and names; empty when it can.
inline std::string FanotifyUnavailable(const std::string& dir) {
    int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_REPORT_DFID_NAME, O_RDONLY);
    if (fd < 0) return std::string("fanotify_init: ") + strerror(errno);
    int rc = fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_CLOSE_WRITE | FAN_MOVED_TO, AT_FDCWD, dir.c_str());
    std::string why = rc == 0 ? "" : std::string("fanotify_mark: ") + strerror(errno);
    close(fd);
    return why;
}

inline bool Recorded(const ScanProgram& p, const std::string& path) {
    for (const Finding& f : p.Findings())
        if (f.path == path) return true;
    return false;
}

inline std::vector<Finding> FindingsOf(const ScanProgram& p, const std::string& path) {
    std::vector<Finding> rows;
    for (const Finding& f : p.Findings())
        if (f.path == path) rows.push_back(f);
    return rows;
}

inline bool WaitRecorded(const ScanProgram& p, const std::string& path) {
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        if (Recorded(p, path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

}  // namespace monitor_test
