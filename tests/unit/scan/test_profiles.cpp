// Local and online profiles: sections and fallbacks, the ScanThreads bounds, the online
// defaults, the "exactly 1" switches, and storing the last scan time.
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "app/profiles.h"
#include "engine/registries.h"
#include "scan_fixture.h"

namespace {
// Starts from nonzero values so each test can tell which fields a profile overwrote.
// nAsyncPostThreads stays 8 when no UpThreads is read, and the deep-scan and execution switches
// start on so that the online profile turning them off shows.
BDSCAN_CFG DefaultCfg() {
    BDSCAN_CFG cfg{};
    cfg.nThreads = 1;
    cfg.nAsyncPostThreads = 8;
    cfg.bEnableDeepScan = 1;
    cfg.bEnablePhpExcute = 1;
    return cfg;
}
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
}  // namespace

// LastScanned fills tLastTime. RemoveMaliciousCode=3 sets the cfg switch to 1 but keeps the raw 3
// in g_isRemoveCode, which is reset at the end because the global outlives the test.
TEST(Profiles, LocalProfileValues) {
    ScanTempTree t;
    BDSCAN_CFG cfg = DefaultCfg();
    std::string conf = t.write("pmx.conf", "[CloudScanner]\nLastScanned=1700000000\nRemoveMaliciousCode=3\nScanThreads=2\n");
    ASSERT_TRUE(GetBeginningProfilesFrom(conf.c_str(), &cfg));
    EXPECT_EQ(cfg.tLastTime, 1700000000);
    EXPECT_EQ(cfg.bEnableRemoveCode, 1);
    EXPECT_EQ(g_isRemoveCode, 3);
    EXPECT_EQ(cfg.nThreads, 2u);
    EXPECT_EQ(cfg.nAsyncPostThreads, 8u);
    g_isRemoveCode = 0;
}

// Keys before any section header answer when [CloudScanner] is absent, and the other section's
// value of 5 is ignored; a missing file makes the read fail.
TEST(Profiles, UnnamedSectionAnswersWhenCloudScannerIsMissing) {
    ScanTempTree t;
    BDSCAN_CFG cfg = DefaultCfg();
    std::string conf = t.write("pmx.conf", "UpThreads=2\n[Other]\nUpThreads=5\n");
    ASSERT_TRUE(GetBeginningProfilesFrom(conf.c_str(), &cfg));
    EXPECT_EQ(cfg.nAsyncPostThreads, 2u);
    EXPECT_FALSE(GetBeginningProfilesFrom(t.path("absent.conf").c_str(), &cfg));
}

TEST(Profiles, ScanThreadsIsBounded) {
    struct Case {
        const char* value;
        UINT threads;
    } cases[] = {{"0", kAutoScanThreads}, {"1", 1}, {"32", 32}, {"33", 32}, {"200", 32}, {"x", kAutoScanThreads}};
    for (const Case& c : cases) {
        ScanTempTree t;
        BDSCAN_CFG cfg = DefaultCfg();
        std::string conf = t.write("pmx.conf", std::string("[CloudScanner]\nScanThreads=") + c.value + "\n");
        ASSERT_TRUE(GetBeginningProfilesFrom(conf.c_str(), &cfg));
        EXPECT_EQ(cfg.nThreads, c.threads) << c.value;
    }
}

// 0 leaves the count to the machine: one worker per CPU the process may use, within bounds.
TEST(Profiles, AutomaticScanThreadsFollowTheCpus) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    ASSERT_EQ(sched_getaffinity(0, sizeof cpus, &cpus), 0);
    // The expected automatic count is the number of CPUs in this process's affinity mask, capped
    // at kAutoScanThreadsMax; explicit counts pass through unchanged.
    UINT expected = std::min(UINT(CPU_COUNT(&cpus)), kAutoScanThreadsMax);
    EXPECT_EQ(FastScanWorkers(kAutoScanThreads), expected);
    EXPECT_EQ(FastScanWorkers(1), 1u);
    EXPECT_EQ(FastScanWorkers(7), 7u);
}

// Absent keys fall back to the online defaults checked below, and phpexe=0 turns execution off in
// both the cfg and g_PhpExeOn.
TEST(Profiles, OnLineProfileDefaultsAndSwitches) {
    ScanTempTree t;
    BDSCAN_CFG cfg = DefaultCfg();
    std::string conf = t.write("online.conf", "[phpdecode]\nphpexe=0\n");
    ASSERT_TRUE(ApplyOnLineConfigFile(conf.c_str(), &cfg));
    EXPECT_EQ(cfg.iOneShortThreshold, 50);
    EXPECT_EQ(g_nOneshortTreshold, 50);
    EXPECT_EQ(cfg.iHugeNormalThreshold, 500);
    EXPECT_EQ(cfg.iSuspCntTreshold, 200);
    EXPECT_EQ(cfg.bEnablePhpDecode, 1);
    EXPECT_EQ(cfg.bEnableDeepScan, 1);
    EXPECT_EQ(cfg.bEnablePhpExcute, 0);
    EXPECT_EQ(g_PhpExeOn, 0);

    conf = t.write("online2.conf", "[phpdecode]\ndeepscan=2\nphpdecodeon=2\n[oneshort]\nscanner_oneshort_threshold=7\n");
    ASSERT_TRUE(ApplyOnLineConfigFile(conf.c_str(), &cfg));
    EXPECT_EQ(cfg.bEnableDeepScan, 0);  // only 1 means on
    EXPECT_EQ(cfg.bEnablePhpDecode, 0);
    EXPECT_EQ(g_PhpDecodeOn, 2);  // the raw value, which its users treat as on
    EXPECT_EQ(g_nOneshortTreshold, 7);
    EXPECT_FALSE(ApplyOnLineConfigFile(t.path("none.conf").c_str(), &cfg));
    // Restore the globals this test changed so later tests see their usual values.
    g_nOneshortTreshold = 100;
    g_PhpDecodeOn = 1;
    g_PhpExeOn = 1;
}

TEST(Profiles, LastScanTimeIsStoredButTheFileNeverCreated) {
    ScanTempTree t;
    BDSCAN_CFG cfg = DefaultCfg();
    std::string conf = t.write("pmx.conf", "; comment\n[CloudScanner]\nUpThreads=3\n");
    cfg.tStartTime = 1111;
    ASSERT_TRUE(SaveLastScanTimeTo(conf.c_str(), &cfg));
    cfg.tStartTime = 2222;
    ASSERT_TRUE(SaveLastScanTimeTo(conf.c_str(), &cfg));
    // The comment line does not survive the rewrite, and LastScanned is placed at the top of
    // [CloudScanner]; the second save replaces the first value instead of adding another line.
    EXPECT_EQ(ReadAll(conf), "[CloudScanner]\nLastScanned=2222\nUpThreads=3\n");
    EXPECT_FALSE(SaveLastScanTimeTo(t.path("absent.conf").c_str(), &cfg));
    EXPECT_FALSE(std::ifstream(t.path("absent.conf")).good());
}
