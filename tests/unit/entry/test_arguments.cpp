// The command line: which words act, in which letter case, which values they consume, that
// their order does not matter, and the words that are refused.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/arguments.h"
#include "app/scan_config.h"
#include "engine/registries.h"

namespace {

// Outcome of one handleArguments call. goesOn is true when it returned no status, meaning the run
// carries on. out and err hold what it printed to stdout and stderr.
struct Parsed {
    bool goesOn;
    int status;  // the exit status when the run ends here
    std::string out, err;
};

// Puts the program name in front as argv[0] and builds a null-terminated char* array that points
// into the strings of its own by-value words vector. It captures both streams around the call and
// turns an empty optional into goesOn with status -1.
Parsed Parse(BDSCAN_CFG& cfg, std::vector<std::string> words) {
    // The expected stderr lines in the refused-word cases begin with this same name.
    words.insert(words.begin(), "tevascan");
    std::vector<char*> argv;
    // The pointers stay valid because words is not resized after this loop and lives until Parse
    // returns.
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // argc counts the name added in front, so {"-v"} is passed as argc 2.
    std::optional<int> end = handleArguments(static_cast<int>(words.size()), argv.data(), &cfg);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {!end.has_value(), end.value_or(-1), out, err};
}

// Copies scandirs into a vector so that EXPECT_EQ compares the directories as an ordered list.
std::vector<std::string> Dirs(const BDSCAN_CFG& cfg) { return {cfg.scandirs.begin(), cfg.scandirs.end()}; }

class HandleArguments : public testing::Test {
protected:
    // g_autoscanmode is a global that the word "a" sets to 1, so it is reset before each test.
    // Otherwise that value would carry over into later tests in the same process.
    void SetUp() override {
        g_autoscanmode = 0;
        InitBdScan(&cfg);
    }
    BDSCAN_CFG cfg{};
};

// Each refused case checks that stdout starts with this message (or "\n"), and that the usage
// follows it.
const char kBConflict[] = "\033[0;32;31m-b mode confilict with other mode, bad params...\n\033[0m\n";
const char kFConflict[] = "\033[0;32;31m-f mode confilict with other mode, bad params...\n\033[0m\n";
// The last line of the usage text. Finding it shows that the whole usage was printed.
const char kUsageEnd[] = "\t-h \t\tshow this for help\n\n";

}  // namespace

TEST_F(HandleArguments, NoWordsKeepTheDefaults) {
    Parsed p = Parse(cfg, {});
    EXPECT_TRUE(p.goesOn);
    // Mode 1 is the default. The cases below show -b giving 2, -f giving 3 and -w giving 4.
    EXPECT_EQ(cfg.nScanMode, 1u);
    EXPECT_EQ(p.out, "");
}

TEST_F(HandleArguments, DirectoriesAccumulateInOrder) {
    Parsed p = Parse(cfg, {"-b", "/a", "-b", "/b/"});
    EXPECT_TRUE(p.goesOn);
    // Two -b words give mode 2 and two directories in the order given. The trailing slash of "/b/"
    // is dropped.
    EXPECT_EQ(cfg.nScanMode, 2u);
    EXPECT_EQ(Dirs(cfg), (std::vector<std::string>{"/a", "/b"}));
}

// The order of the words never changes what the run does.
TEST_F(HandleArguments, OrderOfTheWordsDoesNotMatter) {
    struct Case {
        std::vector<std::string> words;
        UINT mode;
        BOOL context;
    } cases[] = {
        {{"-b", "/a", "a"}, 2, 0},
        {{"a", "-b", "/a"}, 2, 0},
        {{"-b", "/a", "-a"}, 2, 1},
        {{"-a", "-b", "/a"}, 2, 1},
        {{"-f", "list", "a"}, 3, 0},
        {{"a", "-f", "list"}, 3, 0},
        {{"a"}, 1, 0},
        {{"-w", "-a"}, 4, 1},
        {{"-a", "-w"}, 4, 1},
    };
    // Each case starts from a fresh config, because a mode set in one case would otherwise
    // conflict with the next. The bare word "a" turns bContext off (its default is 1), while "-a"
    // leaves it at 1 whether it comes before or after the mode.
    for (const Case& c : cases) {
        BDSCAN_CFG fresh{};
        InitBdScan(&fresh);
        Parsed p = Parse(fresh, c.words);
        EXPECT_TRUE(p.goesOn) << c.words[0] << p.err;
        EXPECT_EQ(fresh.nScanMode, c.mode) << c.words[0] << " " << c.words.size();
        EXPECT_EQ(fresh.bContext, c.context) << c.words[0] << " " << c.words.size();
    }
}

TEST_F(HandleArguments, RefusedWordsEndWithTheUsageAndStatusTwo) {
    struct Case {
        std::vector<std::string> words;
        const char* stdoutStart;  // the specified message, or "" for the usage alone
        const char* err;
    } cases[] = {
        {{"-b", "/a", "-f", "list"}, kFConflict, "tevascan: -f mode confilict with other mode, bad params...\n"},
        {{"-f", "list", "-b", "/a"}, kFConflict, "tevascan: -f mode confilict with other mode, bad params...\n"},
        {{"-b", "/a", "-F", "list"}, kFConflict, "tevascan: -f mode confilict with other mode, bad params...\n"},
        {{"-w", "-b", "/a"}, kBConflict, "tevascan: -b mode confilict with other mode, bad params...\n"},
        {{"-b", "/a", "-w"}, kBConflict, "tevascan: -b mode confilict with other mode, bad params...\n"},
        {{"-A", "-b", "/a"}, "\n", "tevascan: unknown option or word: -A\n"},
        {{"-b", "/a", "stray"}, "\n", "tevascan: unknown option or word: stray\n"},
        {{"--help"}, "\n", "tevascan: unknown option or word: --help\n"},
        {{"-c"}, "\n", "tevascan: option -c needs a value\n"},
        {{"-b", "/a", "-o"}, "\n", "tevascan: option -o needs a value\n"},
        {{"-D"}, "\n", "tevascan: option -D needs a value\n"},
    };
    // Every refusal ends with status 2 and a single stderr line. "-F" counts as the -f conflict,
    // and "-w" with "-b" is reported as the -b conflict in either order.
    for (const auto& c : cases) {
        BDSCAN_CFG fresh{};
        InitBdScan(&fresh);
        Parsed p = Parse(fresh, c.words);
        EXPECT_FALSE(p.goesOn) << c.words[0];
        EXPECT_EQ(p.status, 2) << c.words[0];
        EXPECT_EQ(p.err, c.err);
        // rfind(prefix, 0) == 0 is a starts-with test.
        EXPECT_EQ(p.out.rfind(c.stdoutStart, 0), 0u) << p.out;
        EXPECT_NE(p.out.find(kUsageEnd), std::string::npos);
    }
}

TEST_F(HandleArguments, AnyCaseWordsActExactWordsDoNot) {
    // The upper-case spellings of -noblack, -o, -w and -t act just like the lower-case ones. -W
    // gives mode 4.
    EXPECT_TRUE(Parse(cfg, {"-NOBLACK", "-O", "r.txt", "-W", "-T"}).goesOn);
    EXPECT_EQ(cfg.bEnableBlackList, 0);
    EXPECT_EQ(cfg.bOutPutTxt, 1);
    EXPECT_STREQ(cfg.szOutTxtName, "r.txt");
    EXPECT_EQ(cfg.nScanMode, 4u);

    // Exact words in another case are no options at all.
    for (const char* word : {"-A", "-B", "-P", "NUP", "-U", "-C", "A"}) {
        BDSCAN_CFG other{};
        InitBdScan(&other);
        Parsed p = Parse(other, {word, "x"});
        EXPECT_FALSE(p.goesOn) << word;
        EXPECT_EQ(p.status, 2) << word;
    }
}

TEST_F(HandleArguments, ValuesAreTakenAsTheyAre) {
    // -o takes "-v" as its file name, so no version is printed.
    Parsed p = Parse(cfg, {"-o", "-v"});
    EXPECT_TRUE(p.goesOn);
    EXPECT_EQ(p.out, "");
    EXPECT_STREQ(cfg.szOutTxtName, "-v");

    BDSCAN_CFG longName{};
    InitBdScan(&longName);
    // A value longer than the field is cut to 4095 characters rather than refused.
    Parse(longName, {"-o", std::string(5000, 'r')});
    EXPECT_EQ(strlen(longName.szOutTxtName), 4095u);
}

// The fixture config is reused across the calls, so each switch is seen changing the previous
// state: nup sets upload to 0 and -u sets it back to 1, "a" clears context and sets auto mode, and
// -t sets context to 1 again.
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
}

// -c, -d and -D act on the program directory's database; the end-to-end tests run them in a
// program directory of their own.
TEST_F(HandleArguments, OneShotCommandsEndTheRun) {
    struct Case {
        std::vector<std::string> words;
        int status;
    } cases[] = {
        {{"-p", "/nonexistent/x.php"}, 2}, {{"-v"}, 0}, {{"-V"}, 0}, {{"-h"}, 0}, {{"-H"}, 0},
        {{"-b", "/a", "-h"}, 0},  // the one-shot command wins wherever it stands
    };
    // -p with a file that does not exist ends with 2, while -v, -V, -h and -H end with 0.
    for (const Case& c : cases) {
        BDSCAN_CFG fresh{};
        InitBdScan(&fresh);
        Parsed p = Parse(fresh, c.words);
        EXPECT_FALSE(p.goesOn) << c.words[0];
        EXPECT_EQ(p.status, c.status) << c.words[0];
    }
    // The first one-shot command is the one that runs.
    Parsed p = Parse(cfg, {"-h", "-v"});
    EXPECT_EQ(p.out.find("Version"), std::string::npos);
    EXPECT_NE(p.out.find(kUsageEnd), std::string::npos);
}

TEST(InitBdScan, Defaults) {
    BDSCAN_CFG cfg{};
    time_t before = time(nullptr);
    ASSERT_TRUE(InitBdScan(&cfg));
    EXPECT_EQ(cfg.nScanMode, 1u);
    EXPECT_EQ(cfg.nThreads, kAutoScanThreads);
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
    // 38 is the six characters of "linux-" plus 32 hex digits, and g_strMid holds the same text.
    EXPECT_EQ(strlen(cfg.szMid), 38u);
    EXPECT_EQ(g_strMid, cfg.szMid);
}
