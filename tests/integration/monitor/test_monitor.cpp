// tevascan -m on a temporary web root, watched through fanotify (as root, where the kernel
// allows it) and through inotify (forced by MonitorEvents): a shell written in any of the usual
// ways is recorded in log.s3, an ordinary page or an excluded path is not, what only the deep
// pass sees is recorded too, SIGTERM ends the
// monitor with status 0, a second monitor is refused, events lost to a queue overflow are made
// up by a rescan, SIGHUP brings in new rules and settings, and a scan of the same root runs
// beside it.
#include <fcntl.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "integration/monitor/monitor_process.h"

namespace {
using namespace monitor_test;

const char* const kRules =
    "rule teva_monitor_shell { meta: scan = 3 description = \"request eval\" strings: $a = \"eval($_POST[\" condition: $a }\n"
    "rule teva_monitor_susp { meta: scan = 0 description = \"decoded blob\" strings: $a = \"base64_decode(\" condition: $a }\n";
const std::string kShell = "<?php eval($_POST['x']); ?>\n";
const std::string kPage = "<html><body><?php echo date('Y'); ?></body></html>\n";
// Only its decoded rendering holds the request eval; as stored, the suspicious rule matches.
const std::string kPacked = "<?php $x = base64_decode('ZXZhbCgkX1BPU1RbJ3gnXSk='); eval($x); ?>\n";
// The interface each case runs with, as MonitorEvents names it.
class MonitorWith : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (Interface() == "fanotify") {
            if (geteuid() != 0) GTEST_SKIP() << "fanotify needs root";
            if (std::string why = FanotifyUnavailable(p.web()); !why.empty())
                GTEST_SKIP() << "fanotify is not available here: " << why;
        }
        p.Rules(kRules);
        Settings();
    }
    std::string Interface() const { return GetParam(); }
    void Settings() {
        WriteFile(p.file("pmx.conf"),
                  "[CloudScanner]\nScanThreads=2\nMonitorSettleMs=100\nMonitorEvents=" + Interface() + "\n");
    }
    // The monitor started and says it watches through the interface asked for.
    void ExpectWatching(const Monitor& m) {
        ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();
        ASSERT_NE(m.Output().find("through " + Interface()), std::string::npos) << m.Output();
    }

    ScanProgram p;
};

INSTANTIATE_TEST_SUITE_P(Events, MonitorWith, testing::Values("fanotify", "inotify"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(MonitorWith, RecordsShellsWrittenAnyWayAndNotOrdinaryPages) {
    p.Put("index.php", kPage);
    Monitor m(p);
    ExpectWatching(m);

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
        {"in a directory moved in", [&] {
             WriteFile(outside + "/kit/sub/tool.php", kShell);
             fs::rename(outside + "/kit", p.web("kit"));
             return p.web("kit/sub/tool.php");
         }},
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

// Files outside the roots are not judged, even on the same filesystem (fanotify sees all of it),
// nor are the paths -x or the profile leaves out of a scan.
TEST_P(MonitorWith, LeavesOutWhatAScanLeavesOut) {
    std::string outside = MakeTempDir("beside");
    Monitor m(p, "monitor.out", {"-x", "cache", "-x", "*.skip.php"});
    ExpectWatching(m);
    const std::vector<std::string> leftOut = {
        p.Put("cache/stored.php", kShell),
        p.Put("cache/deeper/stored.php", kShell),
        p.Put("page.skip.php", kShell),
    };
    WriteFile(outside + "/beside.php", kShell);
    std::string marker = p.Put("marker.php", kShell);
    ASSERT_TRUE(WaitRecorded(p, marker)) << m.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    for (const std::string& path : leftOut) EXPECT_FALSE(Recorded(p, path)) << path;
    EXPECT_FALSE(Recorded(p, outside + "/beside.php"));
    EXPECT_EQ(m.Stop(), 0) << m.Output();
    fs::remove_all(outside);
}

// SIGHUP: the rules and pmx.conf are read again while the monitor keeps watching; from
// fanotify, a setting that now asks for inotify switches the interface.
TEST_P(MonitorWith, ReloadsRulesAndSettingsOnHangup) {
    Monitor m(p);
    ExpectWatching(m);
    p.Rules(std::string(kRules) +
            "rule teva_monitor_new { meta: scan = 3 description = \"new rule\" strings: $a = \"teva-new-marker\" condition: $a }\n");
    bool switching = Interface() == "fanotify";
    if (switching) WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\nMonitorSettleMs=100\nMonitorEvents=inotify\n");
    kill(m.pid(), SIGHUP);
    ASSERT_TRUE(m.WaitForOutput("tevascan: rules and settings reloaded")) << m.Output();
    if (switching) {
        EXPECT_NE(m.Output().find("through inotify"), std::string::npos) << m.Output();
    }
    EXPECT_TRUE(WaitRecorded(p, p.Put("after.php", "<?php /* teva-new-marker */ ?>\n"))) << m.Output();
    EXPECT_EQ(m.Stop(), 0) << m.Output();
}

// The kernel's event queue of a new notification group is bounded by this setting.
class QueuedEventsLimit {
public:
    QueuedEventsLimit(std::string path, int limit) : m_path(std::move(path)), m_saved(ReadFile(m_path)) {
        std::ofstream(m_path) << limit;
    }
    ~QueuedEventsLimit() { Restore(); }
    void Restore() {
        if (!m_saved.empty()) std::ofstream(m_path) << m_saved;
        m_saved.clear();
    }

private:
    std::string m_path;
    std::string m_saved;
};

TEST_P(MonitorWith, AnOverflowLeadsToARescan) {
    if (geteuid() != 0) GTEST_SKIP() << "lowering the event queue needs root";
    std::string limitPath = "/proc/sys/fs/" + Interface() + "/max_queued_events";
    if (!fs::exists(limitPath)) GTEST_SKIP() << limitPath << " is not on this kernel";
    p.Put("pages/first.php", kPage);
    QueuedEventsLimit limit(limitPath, 16);
    Monitor m(p);
    ExpectWatching(m);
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

// Root without CAP_SYS_ADMIN (as in many containers) cannot start fanotify: left to choose, the
// monitor says why and watches through inotify; forced to fanotify, it does not start.
TEST(Monitor, FallsBackToInotifyWhenFanotifyCannotStart) {
    if (geteuid() != 0) GTEST_SKIP() << "the case drops a capability of root";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    const std::vector<std::string> withoutSysAdmin = {"/usr/bin/setpriv", "--bounding-set=-sys_admin", "--"};
    struct Case {
        const char* events;
        int status;  // -1: still running
        const char* said;
    };
    const std::vector<Case> cases = {
        {"auto", -1, "inotify is used instead"},
        {"fanotify", 2, "Operation not permitted); monitor not started"},
    };
    for (const Case& c : cases) {
        ScanProgram p;
        p.Rules(kRules);
        WriteFile(p.file("pmx.conf"), std::string("[CloudScanner]\nMonitorSettleMs=100\nMonitorEvents=") + c.events + "\n");
        Monitor m(p, "monitor.out", {}, withoutSysAdmin);
        ASSERT_TRUE(m.WaitForOutput(c.said)) << c.events << "\n" << m.Output();
        if (c.status < 0) {
            ASSERT_TRUE(m.WaitForOutput("through inotify")) << m.Output();
            EXPECT_TRUE(WaitRecorded(p, p.Put("shell.php", kShell))) << m.Output();
            EXPECT_EQ(m.Stop(), 0) << m.Output();
        } else {
            EXPECT_EQ(m.Wait(), c.status) << m.Output();
        }
    }
}
// Files no rule matches as stored are examined by the deep pass as they land: a packed shell the
// fast pass only found suspicious, and request data passed through variables into a call (the
// request-to-sink check). A burst of writes is judged once, and a deep finding is not listed for
// review as well.
TEST(Monitor, RecordsWhatOnlyTheDeepPassFinds) {
    ScanProgram p;
    p.Rules(kRules);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\nMonitorSettleMs=100\nMonitorEvents=inotify\n");
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();
    std::string packed;
    for (int i = 0; i < 10; ++i) packed = p.Put("packed.php", kPacked);
    std::string relay = p.Put("relay.php", ReadFile(std::string(TEVA_FIXTURES_DIR) + "/malicious/php/relay_request_variables.php"));
    std::string ordinary = p.Put("ordinary.php", kPage);
    for (const std::string& path : {packed, relay}) ASSERT_TRUE(WaitRecorded(p, path)) << path << "\n" << m.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (const std::string& path : {packed, relay}) {
        std::vector<Finding> rows = FindingsOf(p, path);
        ASSERT_EQ(rows.size(), 1u) << path;
        EXPECT_EQ(rows[0].type, "6") << path;  // found in the deobfuscated code
    }
    EXPECT_TRUE(FindingsOf(p, ordinary).empty());
    EXPECT_NE(m.Output().find("tevascan: found " + packed), std::string::npos) << m.Output();
    EXPECT_EQ(m.Stop(), 0) << m.Output();
}

// A scan of the same root while the monitor records: both write log.s3, neither fails on the
// other's lock, and what each found is there afterwards.
TEST(Monitor, RecordsBesideAScanOfTheSameRoot) {
    ScanProgram p;
    p.Rules(kRules);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\nMonitorSettleMs=100\nMonitorEvents=inotify\n");
    std::string old = p.Put("old.php", kShell);  // there before the monitor: only the scan sees it
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();
    std::string early = p.Put("early.php", kShell);
    ASSERT_TRUE(WaitRecorded(p, early)) << m.Output();
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i) {
            p.Put("during/d" + std::to_string(i) + ".php", kShell);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    RunOutput scan = p.Run("-b " + p.web());
    writer.join();
    EXPECT_EQ(scan.status, 1) << scan.out << scan.err;
    std::string late = p.Put("late.php", kShell);
    EXPECT_TRUE(WaitRecorded(p, late)) << m.Output();
    for (const std::string& path : {old, early}) EXPECT_TRUE(Recorded(p, path)) << path;
    EXPECT_EQ((scan.out + scan.err + m.Output()).find("locked"), std::string::npos) << scan.out << scan.err << m.Output();
    EXPECT_EQ(m.Stop(), 0) << m.Output();
}
}  // namespace
