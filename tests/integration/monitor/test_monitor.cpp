// tevascan -m on a temporary web root, watched through inotify: a shell written in any of the
// usual ways is recorded in log.s3, an ordinary page is not, SIGTERM ends the monitor with
// status 0, a second monitor is refused, and events lost to a queue overflow are made up by a
// rescan.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "integration/scan/scan_program.h"

extern char** environ;

namespace {
const char* const kRules =
    "rule teva_monitor_shell { meta: scan = 3 description = \"request eval\" strings: $a = \"eval($_POST[\" condition: $a }\n"
    "rule teva_monitor_susp { meta: scan = 0 description = \"decoded blob\" strings: $a = \"base64_decode(\" condition: $a }\n";
const std::string kShell = "<?php eval($_POST['x']); ?>\n";
const std::string kPage = "<html><body><?php echo date('Y'); ?></body></html>\n";
constexpr auto kPatience = std::chrono::seconds(20);  // a loaded machine, not the latency

// One monitor process with its output in a file of the program directory.
class Monitor {
public:
    explicit Monitor(const ScanProgram& p, const std::string& outName = "monitor.out") : m_out(p.file(outName)) {
        std::vector<std::string> words{p.file("tevascan"), "-m", "-b", p.web()};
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

bool Recorded(const ScanProgram& p, const std::string& path) {
    for (const Finding& f : p.Findings())
        if (f.path == path) return true;
    return false;
}

bool WaitRecorded(const ScanProgram& p, const std::string& path) {
    auto end = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < end) {
        if (Recorded(p, path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

void Prepare(ScanProgram& p) {
    p.Rules(kRules);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\nMonitorSettleMs=100\n");
}

TEST(Monitor, RecordsShellsWrittenAnyWayAndNotOrdinaryPages) {
    ScanProgram p;
    Prepare(p);
    p.Put("index.php", kPage);
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();

    std::string outside = MakeTempDir("outside");
    struct Way {
        const char* name;
        std::function<std::string()> write;  // the path the shell ends up at
    };
    const std::vector<Way> ways = {
        {"created", [&] { return p.Put("created.php", kShell); }},
        {"appended to a page", [&] {
             std::ofstream(p.web("index.php"), std::ios::app) << kShell;
             return p.web("index.php");
         }},
        {"moved in", [&] {
             WriteFile(outside + "/moved.php", kShell);
             fs::rename(outside + "/moved.php", p.web("moved.php"));
             return p.web("moved.php");
         }},
        {"in a new directory", [&] { return p.Put("new/deeper/inside.php", kShell); }},
    };
    std::string ordinary = p.Put("about.php", kPage);
    for (const Way& way : ways) EXPECT_TRUE(WaitRecorded(p, way.write())) << way.name << "\n" << m.Output();
    EXPECT_FALSE(Recorded(p, ordinary));
    // Offline, nothing settles a suspicious-only match: it is listed for review, once.
    std::string suspicious = p.Put("blob.php", "<?php $x = base64_decode('aGk='); ?>\n");
    ASSERT_TRUE(WaitRecorded(p, suspicious)) << m.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int reviewRows = 0;
    for (const Finding& f : p.Findings())
        if (f.path == suspicious) reviewRows += f.type == "9" ? 1 : 100;
    EXPECT_EQ(reviewRows, 1);
    EXPECT_NE(m.Output().find("tevascan: found " + p.web("created.php")), std::string::npos) << m.Output();

    Monitor second(p, "second.out");
    EXPECT_TRUE(second.WaitForOutput("another monitor is running")) << second.Output();

    EXPECT_EQ(m.Stop(), 0) << m.Output();
    EXPECT_NE(m.Output().find("tevascan: monitor stopped"), std::string::npos);
    fs::remove_all(outside);
}

// The kernel's event queue of a new inotify instance is bounded by this setting.
class QueuedEventsLimit {
public:
    explicit QueuedEventsLimit(int limit) : m_saved(ReadFile(kPath)) {
        std::ofstream(kPath) << limit;
    }
    ~QueuedEventsLimit() { Restore(); }
    void Restore() {
        if (!m_saved.empty()) std::ofstream(kPath) << m_saved;
        m_saved.clear();
    }

private:
    static constexpr const char* kPath = "/proc/sys/fs/inotify/max_queued_events";
    std::string m_saved;
};

TEST(Monitor, AnOverflowLeadsToARescan) {
    if (geteuid() != 0) GTEST_SKIP() << "lowering the inotify queue needs root";
    ScanProgram p;
    Prepare(p);
    p.Put("pages/first.php", kPage);
    QueuedEventsLimit limit(16);
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();
    limit.Restore();
    // Stopped, the monitor reads nothing while far more events than the queue holds happen.
    kill(m.pid(), SIGSTOP);
    for (int i = 0; i < 100; ++i) p.Put("pages/p" + std::to_string(i) + ".php", kPage);
    std::string shell = p.Put("pages/zz-shell.php", kShell);
    kill(m.pid(), SIGCONT);
    EXPECT_TRUE(WaitRecorded(p, shell)) << m.Output();
    EXPECT_NE(m.Output().find("events were lost"), std::string::npos) << m.Output();
    EXPECT_EQ(m.Stop(), 0) << m.Output();
}
}  // namespace
