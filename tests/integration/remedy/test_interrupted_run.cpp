// A run that does not complete (interrupted, killed, or without a rule file that loads) leaves
// the previous complete run's findings in log.s3, listed and handled as before; and a run
// started in the background runs to its end after the shell that started it has gone.
#include <gtest/gtest.h>
#include <signal.h>

#include "integration/remedy/remedy_program.h"
#include "support/silent_service.h"

namespace {

constexpr int kSlowFiles = 40;

class InterruptedRun : public ::testing::Test {
protected:
    void SetUp() override {
        p.WithSandbox();
        confirmed = p.Put("a.php", kConfirmedShell);
        whole = p.Put("w.php", kWholeOneShot);
        RunOutput first = p.RunWithInput("-b " + p.web());
        ASSERT_EQ(first.status, 1) << first.out << first.err;
        ASSERT_EQ(p.Findings().size(), 2u);
    }

    // The previous findings are all there, unhandled, and -D still handles one of them.
    void ExpectPreviousFindingsKeptAndHandled() {
        std::vector<Finding> rows = p.Findings();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].path, confirmed);
        EXPECT_EQ(rows[1].path, whole);
        EXPECT_EQ(p.Operation(confirmed), 0);
        RunOutput r = p.RunWithInput("-D '" + confirmed + "'");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_FALSE(Exists(confirmed));
        EXPECT_EQ(p.Operation(confirmed), 2);
        EXPECT_EQ(ReadFile(p.QuarantineCopy(kConfirmedShell)), kConfirmedShell);
    }

    RemedyProgram p;
    std::string confirmed, whole;
};

}  // namespace

TEST_F(InterruptedRun, KilledInTheMiddleKeepsThePreviousFindings) {
    // PHP for the sandbox, so the run is still busy when the signal comes.
    for (int i = 0; i < kSlowFiles; ++i)
        p.Put("slow/p" + std::to_string(i) + ".php", "<?php echo " + std::to_string(i) + " * 7;\n");
    for (int sig : {SIGINT, SIGKILL}) {
        bool started = false;
        auto inTheMiddle = [&](const std::string& out) {
            started = out.find("<5> Start fast scanning") != std::string::npos;
            return started;
        };
        TerminalRun r = p.RunTyped({"a", "-b", p.web()}, "", inTheMiddle, sig);
        ASSERT_TRUE(started) << strsignal(sig) << r.out;
        EXPECT_EQ(r.status, -1) << strsignal(sig);
        EXPECT_EQ(p.Findings().size(), 2u) << strsignal(sig);
    }
    ExpectPreviousFindingsKeptAndHandled();
}

// The file-state cache keeps the verdicts of complete runs only: a file that changed into a
// shell and was read by a run killed before its end is judged again by the next run, not
// taken for the clean file the cache knew.
TEST_F(InterruptedRun, KilledRunLeavesNoCachedVerdict) {
    for (int i = 0; i < kSlowFiles; ++i)
        p.Put("slow/p" + std::to_string(i) + ".php", "<?php echo " + std::to_string(i) + " * 7;\n");
    std::string page = p.Put("page.php", "<?php echo 'the shop front page, nothing else'; ?>\n");
    sleep(2);  // older than a clock tick: the complete run caches it
    ASSERT_EQ(p.RunWithInput("-b " + p.web()).status, 1);
    WriteFile(page, kConfirmedShell);
    sleep(2);
    bool deep = false;
    auto inTheDeepPass = [&](const std::string& out) {
        deep = out.find("Start deep scanning") != std::string::npos;
        return deep;
    };
    TerminalRun killed = p.RunTyped({"a", "-b", p.web()}, "", inTheDeepPass, SIGKILL);
    ASSERT_TRUE(deep) << killed.out;
    RunOutput next = p.RunWithInput("-b " + p.web());
    EXPECT_EQ(next.status, 1) << next.out << next.err;
    bool found = false;
    for (const Finding& f : p.Findings()) found = found || f.path == page;
    EXPECT_TRUE(found) << next.out;
}

TEST_F(InterruptedRun, RuleFileThatDoesNotLoadKeepsThePreviousFindings) {
    std::string rules = ReadFile(p.file("static.dat"));
    WriteFile(p.file("static.dat"), rules.substr(0, rules.size() / 2));
    RunOutput r = p.RunWithInput("-b " + p.web());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the findings of the previous complete scan are kept"), std::string::npos) << r.err;
    ExpectPreviousFindingsKeptAndHandled();
}

// "nohup tevascan -b DIR > out &" from a shell that exits at once (a second later, so that the
// program has seen its parent). A service that never answers keeps the run busy for a few seconds
// at its start, long after the shell is gone. The watchdog that ends the program when its parent
// goes only runs where the local profile asks for it.
TEST_F(InterruptedRun, BackgroundRunCompletesAfterItsShellHasGone) {
    SilentService service;
    std::string slow = "[CloudScanner]\nCloudHost=127.0.0.1:" + std::to_string(service.Port()) +
                       "\nConnectTimeout=2\nRequestTimeout=5\nRetryAfter=600\n";
    struct Case {
        std::string profile;
        bool completes;
    } cases[] = {{slow, true}, {slow + "ParentWatchdog=1\n", false}};
    for (const Case& c : cases) {
        WriteFile(p.file("pmx.conf"), c.profile);
        std::string out;
        for (int attempt = 0; attempt < 60; ++attempt) {
            fs::remove(p.file("out.txt"));
            fs::remove(p.file("pid.txt"));
            std::string cmd = "cd '" + p.dir() + "' && sh -c 'nohup ./tevascan -b \"" + p.web() +
                              "\" >out.txt 2>&1 </dev/null & echo $! >pid.txt; sleep 1'";
            ASSERT_EQ(system(cmd.c_str()), 0);
            pid_t pid = std::stoi(ReadFile(p.file("pid.txt")));
            // The program is now an orphan: wait until it is gone (its new parent reaps it).
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
            while (kill(pid, 0) == 0 && ReadFile("/proc/" + std::to_string(pid) + "/stat").find(") Z") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            out = ReadFile(p.file("out.txt"));
            if (out.find("another scan is running") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        EXPECT_NE(out.find("<1> Start checking"), std::string::npos) << out;
        EXPECT_EQ(out.find("There are 2 backdoors") != std::string::npos, c.completes) << c.profile << out;
    }
}
