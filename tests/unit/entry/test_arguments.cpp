// The command line: which words act, in which letter case, which values they consume, and the
// two refused mode combinations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/scan_config.h"
#include "engine/registries.h"

namespace {

struct Parsed {
    BOOL goesOn;
    std::string out;
};

Parsed Parse(BDSCAN_CFG& cfg, std::vector<std::string> words) {
    words.insert(words.begin(), "tevascan");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    BOOL goesOn = handleArguments(static_cast<int>(words.size()), argv.data(), &cfg);
    return {goesOn, testing::internal::GetCapturedStdout()};
}

std::vector<std::string> Dirs(const BDSCAN_CFG& cfg) { return {cfg.scandirs.begin(), cfg.scandirs.end()}; }

class HandleArguments : public testing::Test {
protected:
    void SetUp() override {
        g_autoscanmode = 0;
        InitBdScan(&cfg);
    }
    BDSCAN_CFG cfg{};
};

const char kBConflict[] = "\033[0;32;31m-b mode confilict with other mode, bad params...\n\033[0m\n";
const char kFConflict[] = "\033[0;32;31m-f mode confilict with other mode, bad params...\n\033[0m\n";

}  // namespace

TEST_F(HandleArguments, NoWordsKeepTheDefaults) {
    Parsed p = Parse(cfg, {});
    EXPECT_TRUE(p.goesOn);
    EXPECT_EQ(cfg.nScanMode, 1u);
    EXPECT_EQ(p.out, "");
}

TEST_F(HandleArguments, DirectoriesAccumulateInOrder) {
    Parsed p = Parse(cfg, {"-b", "/a", "-b", "/b/"});
    EXPECT_TRUE(p.goesOn);
    EXPECT_EQ(cfg.nScanMode, 2u);
    EXPECT_EQ(Dirs(cfg), (std::vector<std::string>{"/a", "/b/"}));
}

struct ConflictCase {
    std::vector<std::string> words;
    const char* message;
};

TEST_F(HandleArguments, RefusedModeCombinationsPrintMessageAndUsage) {
    const ConflictCase cases[] = {
        {{"-b", "/a", "-f", "list"}, kFConflict},
        {{"-b", "/a", "-F", "list"}, kFConflict},
        {{"-f", "list", "-b", "/a"}, kBConflict},
        {{"-w", "-b", "/a"}, kBConflict},
        {{"-f", "list", "-A", "-b", "/a"}, kBConflict},  // -A is not -a: the mode stays 3
    };
    for (const auto& c : cases) {
        BDSCAN_CFG fresh{};
        InitBdScan(&fresh);
        Parsed p = Parse(fresh, c.words);
        EXPECT_FALSE(p.goesOn) << c.words[0];
        EXPECT_EQ(p.out.rfind(c.message, 0), 0u) << p.out;
        EXPECT_NE(p.out.find("\t-h \t\tshow this for help\n\n"), std::string::npos);
    }
}

TEST_F(HandleArguments, ModeWordsOverwriteTheMode) {
    Parsed p = Parse(cfg, {"-b", "/a", "-w"});
    EXPECT_TRUE(p.goesOn);
    EXPECT_EQ(cfg.nScanMode, 4u);
    EXPECT_EQ(Dirs(cfg), (std::vector<std::string>{"/a"}));

    BDSCAN_CFG other{};
    InitBdScan(&other);
    EXPECT_TRUE(Parse(other, {"-f", "list", "-a", "-b", "/x"}).goesOn);
    EXPECT_EQ(other.nScanMode, 2u);
    EXPECT_STREQ(other.szInScanConf, "list");
}

TEST_F(HandleArguments, AnyCaseWordsActExactWordsDoNot) {
    EXPECT_TRUE(Parse(cfg, {"-NOBLACK", "-O", "r.txt", "-W", "-T"}).goesOn);
    EXPECT_EQ(cfg.bEnableBlackList, 0);
    EXPECT_EQ(cfg.bOutPutTxt, 1);
    EXPECT_STREQ(cfg.szOutTxtName, "r.txt");
    EXPECT_EQ(cfg.nScanMode, 4u);

    BDSCAN_CFG other{};
    InitBdScan(&other);
    other.bContext = 0;
    Parsed p = Parse(other, {"-A", "-B", "/dir", "-P", "file", "NUP", "-U"});
    EXPECT_TRUE(p.goesOn);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(other.nScanMode, 1u);
    EXPECT_TRUE(other.scandirs.IsEmpty());
    EXPECT_EQ(other.bUpLoadFile, 1);
    EXPECT_EQ(other.bContext, 0);
    EXPECT_EQ(g_autoscanmode, 0);
}

TEST_F(HandleArguments, ValuesAreConsumedOnlyWhenPresent) {
    // -o takes "-v" as its file name, so no version is printed.
    Parsed p = Parse(cfg, {"-o", "-v"});
    EXPECT_TRUE(p.goesOn);
    EXPECT_EQ(p.out, "");
    EXPECT_STREQ(cfg.szOutTxtName, "-v");

    // As the last word an option with a value does nothing.
    for (const char* last : {"-o", "-b", "-f", "-p", "-c", "-d", "-D"}) {
        BDSCAN_CFG fresh{};
        InitBdScan(&fresh);
        Parsed q = Parse(fresh, {last});
        EXPECT_TRUE(q.goesOn) << last;
        EXPECT_EQ(fresh.bOutPutTxt, 0);
        EXPECT_EQ(fresh.nScanMode, 1u);
        EXPECT_TRUE(fresh.scandirs.IsEmpty());
    }

    BDSCAN_CFG longName{};
    InitBdScan(&longName);
    Parse(longName, {"-o", std::string(5000, 'r')});
    EXPECT_EQ(strlen(longName.szOutTxtName), 4095u);
}

TEST_F(HandleArguments, SwitchesAndAutoMode) {
    EXPECT_TRUE(Parse(cfg, {"nup"}).goesOn);
    EXPECT_EQ(cfg.bUpLoadFile, 0);
    EXPECT_TRUE(Parse(cfg, {"-u"}).goesOn);
    EXPECT_EQ(cfg.bUpLoadFile, 1);
    EXPECT_TRUE(Parse(cfg, {"a"}).goesOn);
    EXPECT_EQ(cfg.bContext, 0);
    EXPECT_EQ(g_autoscanmode, 1);
    EXPECT_TRUE(Parse(cfg, {"-t"}).goesOn);
    EXPECT_EQ(cfg.bContext, 1);
    cfg.bContext = 0;
    EXPECT_TRUE(Parse(cfg, {"-w", "-a"}).goesOn);
    EXPECT_EQ(cfg.nScanMode, 1u);
    EXPECT_EQ(cfg.bContext, 1);
}

// -c, -d and -D act on the program directory's database; the end-to-end tests run them in a
// program directory of their own.
TEST_F(HandleArguments, OneShotCommandsEndTheRun) {
    for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
             {"-p", "/nonexistent/x.php"}, {"-v"}, {"-V"}, {"-h"}, {"-H"}}) {
        BDSCAN_CFG fresh{};
        InitBdScan(&fresh);
        EXPECT_FALSE(Parse(fresh, words).goesOn) << words[0];
    }
    // A one-shot word ends the loop: the words after it are not looked at.
    Parsed p = Parse(cfg, {"-h", "-b", "/a"});
    EXPECT_FALSE(p.goesOn);
    EXPECT_TRUE(cfg.scandirs.IsEmpty());
}

TEST(InitBdScan, Defaults) {
    BDSCAN_CFG cfg{};
    time_t before = time(nullptr);
    ASSERT_TRUE(InitBdScan(&cfg));
    EXPECT_EQ(cfg.nScanMode, 1u);
    EXPECT_EQ(cfg.nThreads, 1u);
    EXPECT_EQ(cfg.nDeepScanThreads, 3u);
    EXPECT_EQ(cfg.nAsyncPostThreads, 8u);
    EXPECT_EQ(cfg.bUpLoadFile, 1);
    EXPECT_EQ(cfg.bEnableDeepScan, 1);
    EXPECT_EQ(cfg.bEnablePhpExcute, 1);
    EXPECT_EQ(cfg.bEnablePhpDecode, 0);
    EXPECT_EQ(cfg.bContext, 1);
    EXPECT_EQ(cfg.bOutPutTxt, 0);
    EXPECT_EQ(cfg.bEnableBlackList, 1);
    EXPECT_EQ(cfg.iOneShortThreshold, 100);
    EXPECT_EQ(cfg.iHugeNormalThreshold, 500);
    EXPECT_EQ(cfg.iSuspCntTreshold, 200);
    EXPECT_GE(cfg.tStartTime, before);
    EXPECT_EQ(cfg.tLastTime, 0);
    EXPECT_EQ(std::string(cfg.szMid).rfind("linux-", 0), 0u);
    EXPECT_EQ(strlen(cfg.szMid), 38u);
    EXPECT_EQ(g_strMid, cfg.szMid);
}
