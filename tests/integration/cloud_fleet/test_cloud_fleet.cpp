// Two tevacloud nodes serving one fleet from one PostgreSQL database: the built scanner talks to
// node A, and node B's stats and console (driven in the system's chromium) show the machine by
// its host name, its findings in words and the samples; a sample marked and the hash list
// published through B's console reach the database both nodes answer from. A finding marked a
// false alarm in B's console is gone from the machine's next scan once it has updated, and
// back after the mark is undone.
#include <gtest/gtest.h>
#include <unistd.h>

#include "integration/cloud/tevacloud_process.h"
#include "integration/scan/scan_program.h"
#include "support/postgres_test_db.h"

namespace {

const char kScannerRules[] = R"(
rule fleet_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
)";
const char kServiceRules[] = R"(
rule svc_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
)";
const char kConsolePassword[] = "fleet-console-password";

class CloudFleet : public ::testing::Test {
protected:
    void SetUp() override {
        database = pgtest::CreateDatabase();
        ASSERT_FALSE(database.empty()) << "no PostgreSQL test cluster";
        scratch = MakeTempDir("fleet");
        nodeA = std::make_unique<Tevacloud>(scratch + "/a", database);
        ASSERT_FALSE(nodeA->Token().empty());
        // Node B gets a copy of A's keys and token, and the same database.
        fs::copy(scratch + "/a", scratch + "/b", fs::copy_options::recursive);
        nodeB = std::make_unique<Tevacloud>(scratch + "/b", database, false);
    }
    void TearDown() override {
        nodeA.reset();
        nodeB.reset();
        pgtest::DropDatabase(database);
        std::error_code ec;
        fs::remove_all(scratch, ec);
    }

    std::string database, scratch;
    std::unique_ptr<Tevacloud> nodeA, nodeB;
};

// Runs the console check script in one of its modes (tour, mark, undo) against a node; its
// exit status and output. The machine's row on the machines page must hold each of rowTexts.
CommandOutput CheckConsole(const char* mode, int port, const std::string& mid, const std::string& shellPath,
                           const std::vector<std::string>& rowTexts = {}) {
    fs::create_directories(TEVA_SCREENSHOT_DIR);
    std::vector<std::string> command{"/usr/bin/env", "node", TEVA_CONSOLE_CHECK, mode,
                                     "http://127.0.0.1:" + std::to_string(port), kConsolePassword, mid, shellPath,
                                     TEVA_SCREENSHOT_DIR};
    command.insert(command.end(), rowTexts.begin(), rowTexts.end());
    return RunCommand(command);
}

TEST_F(CloudFleet, ScanThroughNodeAIsSeenInNodeBsStatsAndConsole) {
    CompileRules(kServiceRules, scratch + "/service-rules.dat");
    ASSERT_EQ(nodeA->Command({"publish-rules", scratch + "/service-rules.dat"}).status, 0);
    CommandOutput password = RunCommand({"/bin/sh", "-c",
                                         "echo " + std::string(kConsolePassword) + " | '" + TEVA_DIST_DIR +
                                             "/tevacloud' set-password --data '" + scratch + "/b' --db '" + database +
                                             "'"});
    ASSERT_EQ(password.status, 0);
    ASSERT_TRUE(nodeA->Start());
    ASSERT_TRUE(nodeB->Start());

    ScanProgram p;
    p.Rules(kScannerRules);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nCloudHost=" + nodeA->Host() + "\nAccessToken=" + nodeA->Token() +
                                      "\nPollIntervalMs=500\nConnectTimeout=2\nRequestTimeout=3\n");
    std::string shell = p.Put("shell.php", "<?php eval($_POST['fleet']); ?>\n");
    RunOutput scan = p.Run("a -b " + p.web());
    ASSERT_TRUE(scan.Has("<4> Start calculating")) << scan.out;

    std::vector<std::string> machines;
    ASSERT_TRUE(pgtest::Query(database, "SELECT mid FROM machines", &machines));
    ASSERT_EQ(machines.size(), 1u);
    const std::string& mid = machines[0];
    EXPECT_EQ(mid.size(), 38u) << mid;

    CommandOutput stats = nodeB->Command({"stats"});
    ASSERT_EQ(stats.status, 0);
    EXPECT_NE(stats.out.find("machines=1\n"), std::string::npos) << stats.out;
    EXPECT_EQ(stats.out.find("findings=0\n"), std::string::npos) << stats.out;

    // The summary named the scanner's own rule file, which is not the published one, and no hash
    // list, as the machine has none.
    std::string scannerRules = md5(ReadFile(p.file("static.dat")));
    std::vector<std::string> versions;
    ASSERT_TRUE(pgtest::Query(database, "SELECT rules_version || '|' || hashlist_version FROM machines", &versions));
    EXPECT_EQ(versions, std::vector<std::string>{scannerRules + "|"});

    // A machine that has not scanned for three days.
    ASSERT_TRUE(pgtest::Query(database, "INSERT INTO machines(mid,mac,hostlist,peer,first_seen,updated,hostname,"
                                        "last_scan) VALUES('linux-" + std::string(32, 'e') + "','','','192.0.2.7',1,"
                                        "1,'stale-host',CAST(EXTRACT(EPOCH FROM now()) AS BIGINT)-259200)"));
    char host[256] = {0};
    gethostname(host, sizeof host - 1);
    CommandOutput console = CheckConsole("tour", nodeB->Port(), mid, shell,
                                         {host, scannerRules + " (not the published one)", "none", TEVA_APP_VERSION});
    EXPECT_EQ(console.status, 0) << console.out;

    // The mark made in B's console is in the database A answers hash lookups from.
    std::vector<std::string> marks;
    ASSERT_TRUE(pgtest::Query(database, "SELECT malicious FROM marks", &marks));
    EXPECT_EQ(marks, std::vector<std::string>{"1"});
    std::vector<std::string> published;
    ASSERT_TRUE(pgtest::Query(database, "SELECT name FROM published WHERE name='vul.zip'", &published));
    EXPECT_EQ(published.size(), 1u);
    CommandOutput statsA = nodeA->Command({"stats"});
    EXPECT_NE(statsA.out.find("malicious=1\n"), std::string::npos) << statsA.out;

    // From now on the scanner installs the service's signed updates before it scans.
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nCloudHost=" + nodeA->Host() + "\nAccessToken=" + nodeA->Token() +
                                      "\nUpdateKey=" + nodeA->UpdateKey() +
                                      "\nPollIntervalMs=500\nConnectTimeout=2\nRequestTimeout=3\n");
    CommandOutput marked = CheckConsole("mark", nodeB->Port(), mid, shell);
    ASSERT_EQ(marked.status, 0) << marked.out;
    RunOutput skipped = p.Run("a -b " + p.web());
    EXPECT_EQ(skipped.status, 0) << skipped.out;
    EXPECT_FALSE(skipped.Has(shell)) << skipped.out;

    CommandOutput undone = CheckConsole("undo", nodeB->Port(), mid, shell);
    ASSERT_EQ(undone.status, 0) << undone.out;
    RunOutput found = p.Run("a -b " + p.web());
    EXPECT_EQ(found.status, 1) << found.out;
    EXPECT_TRUE(found.Has(shell)) << found.out;
}

}  // namespace
