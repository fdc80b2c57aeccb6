// A monitor finding is recorded as a scan of the same file records it (type, suggestion and the
// fragment to cut), so the handling orders work on it: an application file with one injected line
// is cleaned by -c while the monitor keeps watching.
#include <gtest/gtest.h>

#include "integration/monitor/monitor_process.h"

namespace {
using namespace monitor_test;

const std::string kBefore = "<?php\n";
const std::string kInjection = "@eval($_POST['x']);\n";
const std::string kAfter = "define('DB_NAME', 'shop');\ndefine('DB_PASSWORD', 's3cret');\n";

}  // namespace

TEST(MonitorFindings, AnInjectedLineIsRecordedAsAScanRecordsItAndCleanedByTheCleanOrder) {
    ScanProgram p;
    for (const char* name : {"static.dat", "php", "php.ini"})
        fs::copy_file(std::string(TEVA_DIST_DIR) + "/" + name, p.file(name), fs::copy_options::overwrite_existing);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=1\nMonitorSettleMs=100\nMonitorEvents=inotify\n");
    Monitor m(p);
    ASSERT_TRUE(m.WaitForOutput("tevascan: monitoring")) << m.Output();
    std::string path = p.Put("shop/wp-config.php", kBefore + kInjection + kAfter);
    ASSERT_TRUE(WaitRecorded(p, path)) << m.Output();
    std::vector<Finding> found = FindingsOf(p, path);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].yaraType, 4);
    EXPECT_TRUE(m.WaitForOutput("Manual clean")) << m.Output();
    EXPECT_EQ(m.Output().find("Delete"), std::string::npos) << m.Output();

    // The same file scanned gives the same record.
    ScanProgram scan;
    fs::copy_file(p.file("static.dat"), scan.file("static.dat"));
    std::string scanned = scan.Put("shop/wp-config.php", kBefore + kInjection + kAfter);
    ASSERT_EQ(scan.Run("-b " + scan.web() + " a").status, 1);
    ASSERT_EQ(scan.Findings().size(), 1u);
    EXPECT_EQ(scan.Findings()[0].yaraType, found[0].yaraType);
    EXPECT_EQ(scan.Findings()[0].suggest, found[0].suggest);

    RunOutput r = p.Run("-c '" + path + "'");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The statement goes; the line it stood on stays, as every byte outside it does.
    EXPECT_EQ(ReadFile(path), kBefore + "\n" + kAfter);
    EXPECT_EQ(m.Stop(), 0) << m.Output();
}
