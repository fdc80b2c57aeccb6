// tevascan -m against a hostile web-root owner: hard links that let a content under the root
// change through a name the events do not name (written outside and linked in, linked out of
// the root and written there, written through an excluded directory), through fanotify as root
// and inotify as an ordinary user; and a directory swapped for a link to a root-only directory
// between the event and the judgement.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "integration/monitor/monitor_process.h"

namespace {
using namespace monitor_test;

const char* const kRules =
    "rule teva_monitor_shell { meta: scan = 3 description = \"request eval\" strings: $a = \"eval($_POST[\" condition: $a }\n";
const std::string kShell = "<?php eval($_POST['x']); ?>\n";
const std::string kPage = "<html><body><?php echo date('Y'); ?></body></html>\n";
constexpr uid_t kWebOwner = 65534;

void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }

void Link(const std::string& from, const std::string& to) { ASSERT_EQ(link(from.c_str(), to.c_str()), 0) << to; }

void ChownTree(const std::string& top, uid_t uid) {
    ASSERT_EQ(lchown(top.c_str(), uid, uid), 0);
    for (const auto& e : fs::recursive_directory_iterator(top)) ASSERT_EQ(lchown(e.path().c_str(), uid, uid), 0);
}

// Each interface as it runs in practice: fanotify needs root; inotify is what an ordinary user
// has, so it runs as one (the program directory and web root then belong to that user).
class LinksWith : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "the cases act as root and as another user";
        if (Interface() == "fanotify") {
            if (std::string why = FanotifyUnavailable(p.web()); !why.empty()) GTEST_SKIP() << why;
        } else if (access("/usr/bin/setpriv", X_OK) != 0) {
            GTEST_SKIP() << "setpriv is not installed";
        }
        p.Rules(kRules);
        WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\nMonitorSettleMs=100\nMonitorEvents=" + Interface() + "\n");
    }
    std::string Interface() const { return GetParam(); }
    std::vector<std::string> Launcher() const {
        if (Interface() == "fanotify") return {};
        return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    // The program directory, web root and outside directory go to the user the monitor runs as.
    void HandOver(const std::string& outside) {
        if (Interface() == "fanotify") return;
        for (const std::string& top : {p.dir(), p.web(), outside}) ChownTree(top, kWebOwner);
    }
    ScanProgram p;
};

INSTANTIATE_TEST_SUITE_P(Events, LinksWith, testing::Values("fanotify", "inotify"),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_P(LinksWith, AContentUnderTheRootIsJudgedWhateverNameWroteIt) {
    std::string outside = MakeTempDir("home");
    std::string early = p.Put("early.php", kPage);  // linked out before the monitor starts
    Link(early, outside + "/early");
    p.Put("cache/.keep", "");
    HandOver(outside);
    Monitor m(p, "monitor.out", {"-x", "cache"}, Launcher());
    ASSERT_TRUE(m.WaitForOutput("through " + Interface())) << m.Output();

    // Written outside, then linked in.
    WriteFile(outside + "/kit", kShell);
    std::string linkedIn = p.web("linked-in.php");
    Link(outside + "/kit", linkedIn);
    // Pages linked out of the root (and into an excluded directory) once the monitor watches,
    // then written through those names.
    std::string later = p.Put("later.php", kPage);
    std::string exposed = p.Put("exposed.php", kPage);
    ASSERT_TRUE(WaitRecorded(p, p.Put("marker.php", kShell))) << m.Output();
    Link(later, outside + "/later");
    Link(exposed, p.web("cache/hidden.php"));
    Append(outside + "/early", kShell);
    Append(outside + "/later", kShell);
    Append(p.web("cache/hidden.php"), kShell);

    for (const std::string& path : {linkedIn, early, later, exposed})
        EXPECT_TRUE(WaitRecorded(p, path)) << path << "\n" << m.Output();
    EXPECT_FALSE(Recorded(p, p.web("cache/hidden.php")));
    EXPECT_EQ(m.Stop(), 0) << m.Output();
    fs::remove_all(outside);
}

// A directory just written is renamed away during the settle delay and a link to a root-only
// directory put in its place: the judgement opens the path from the root without following
// it, so the root-only file is neither read nor recorded.
TEST_P(LinksWith, ADirectorySwappedForALinkIsNotFollowed) {
    if (Interface() == "inotify") GTEST_SKIP() << "an ordinary user cannot read the root-only directory anyway";
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\nMonitorSettleMs=1500\nMonitorEvents=fanotify\n");
    std::string secret = MakeTempDir("root-only");
    WriteFile(secret + "/page.php", kShell);
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("through fanotify")) << m.Output();
    std::string page = p.Put("up/page.php", kPage);
    // Once the event is read (it names the directory as it then is), within the settle delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::rename(p.web("up"), p.web("up-old"));
    fs::create_directory_symlink(secret, p.web("up"));
    std::string marker = p.Put("marker.php", kShell);
    ASSERT_TRUE(WaitRecorded(p, marker)) << m.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_FALSE(Recorded(p, page)) << m.Output();
    EXPECT_EQ(m.Stop(), 0) << m.Output();
    fs::remove_all(secret);
}
}  // namespace

namespace {
// The monitor in a user namespace of its own whose inotify watch limit is lowered to limit,
// so a small tree uses the watches up (the machine's own limit is left alone).
std::vector<std::string> WithWatchLimit(int limit) {
    return {"/usr/bin/unshare", "--user", "--map-root-user", "/bin/sh", "-c",
            "echo " + std::to_string(limit) + " > /proc/sys/user/max_inotify_watches && exec \"$@\"", "sh"};
}
}  // namespace

// The web-root owner makes more directories than there are watches: the monitor says so at
// once and names them, files written there are still judged by the periodic cover, the next
// scan's JSON report names them, and once watches are free again it says that too.
TEST(MonitorWatches, UsedUpWatchesAreSaidAndTheirDirectoriesCovered) {
    if (geteuid() != 0) GTEST_SKIP() << "the case maps root into a user namespace";
    if (access("/usr/bin/unshare", X_OK) != 0) GTEST_SKIP() << "unshare is not installed";
    ScanProgram p;
    p.Rules(kRules);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\nMonitorSettleMs=100\nMonitorEvents=inotify\n");
    constexpr int kDirs = 24;
    for (int i = 0; i < kDirs; ++i) fs::create_directories(p.web("d" + std::to_string(i)));
    Monitor m(p, "monitor.out", {}, WithWatchLimit(12));
    ASSERT_TRUE(m.WaitForOutput("inotify watches are used up")) << m.Output();
    ASSERT_TRUE(m.WaitForOutput("are rescanned until they can be")) << m.Output();

    std::vector<std::string> shells;
    for (int i = 0; i < kDirs; ++i) shells.push_back(p.Put("d" + std::to_string(i) + "/s.php", kShell));
    for (const std::string& shell : shells) EXPECT_TRUE(WaitRecorded(p, shell)) << shell << "\n" << m.Output();

    RunOutput scan = p.Run("-b " + p.web() + " -j report.json");
    std::string report = ReadFile(p.file("report.json"));
    EXPECT_NE(report.find("\"unwatched_directories\": [\n      \"" + p.web("d")), std::string::npos) << report;

    for (int i = 0; i < kDirs; ++i) fs::remove_all(p.web("d" + std::to_string(i)));
    EXPECT_TRUE(m.WaitForOutput("every directory below the roots is watched again")) << m.Output();
    EXPECT_FALSE(fs::exists(p.file("monitor.unwatched")));
    EXPECT_EQ(m.Stop(), 0) << m.Output();
}
