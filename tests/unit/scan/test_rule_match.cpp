// Matched texts and metadata of a matching rule: tab-joined texts that fit, hexadecimal
// strings skipped, texts cut at a zero byte, and the YARA type names.
#include <gtest/gtest.h>
#include <yara.h>

#include <string>

#include "engine/rule_match.h"
#include "engine/scan_record.h"

namespace {
struct Capture {
    RULE_MATCH_INFO info;
    bool matched = false;
};

// Stops the scan at the first matching rule, so each MatchOf call captures exactly one
// RULE_MATCH_INFO.
int OnMatch(YR_SCAN_CONTEXT* context, int message, void* data, void* user) {
    if (message == CALLBACK_MSG_RULE_MATCHING) {
        auto* c = static_cast<Capture*>(user);
        c->info = ReadRuleMatch(context, static_cast<YR_RULE*>(data));
        c->matched = true;
        return CALLBACK_ABORT;
    }
    return CALLBACK_CONTINUE;
}

// Initializes and finalizes YARA around each call so the tests stay independent, and raises the
// match-data limit to 6144 bytes so a long matched text reaches ReadRuleMatch whole.
RULE_MATCH_INFO MatchOf(const std::string& rule, const std::string& data) {
    EXPECT_EQ(yr_initialize(), ERROR_SUCCESS);
    uint32_t maxData = 6144;
    yr_set_configuration(YR_CONFIG_MAX_MATCH_DATA, &maxData);
    YR_COMPILER* compiler = nullptr;
    YR_RULES* rules = nullptr;
    yr_compiler_create(&compiler);
    EXPECT_EQ(yr_compiler_add_string(compiler, rule.c_str(), nullptr), 0);
    yr_compiler_get_rules(compiler, &rules);
    Capture c;
    yr_rules_scan_mem(rules, reinterpret_cast<const uint8_t*>(data.data()), data.size(), 0, OnMatch, &c, 0);
    yr_rules_destroy(rules);
    yr_compiler_destroy(compiler);
    yr_finalize();
    EXPECT_TRUE(c.matched);
    return c.info;
}
}  // namespace

// The 250-character match fills the joined text, so the 10-character second match is not appended
// after a tab. With two short matches both appear tab-joined in suggest, while maliciouscode keeps
// only the first.
TEST(RuleMatch, SecondTextOnlyWhenItFits) {
    std::string a(250, 'A'), b(10, 'B');
    RULE_MATCH_INFO info = MatchOf("rule r { strings: $a = \"" + a + "\" $b = \"" + b + "\" condition: all of them }", a + "--" + b);
    EXPECT_EQ(info.suggest, a);
    EXPECT_EQ(info.maliciouscode, a);
    RULE_MATCH_INFO small = MatchOf("rule r { strings: $a = \"eval(\" $b = \"$_POST\" condition: all of them }", "eval($_POST)");
    EXPECT_EQ(small.suggest, "eval(\t$_POST");
    EXPECT_EQ(small.maliciouscode, "eval(");
}

// The hexadecimal string 01 02 adds nothing to suggest, and a match containing a zero byte keeps
// only the text before it.
TEST(RuleMatch, HexStringsSkippedZeroByteEndsText) {
    std::string data("xx\x01\x02yy", 6);
    RULE_MATCH_INFO info = MatchOf("rule r { strings: $h = { 01 02 } $t = /yy\\x00?z*/ condition: all of them }", data);
    EXPECT_EQ(info.suggest, "yy");
    std::string withZero("ab\0cd", 5);
    RULE_MATCH_INFO cut = MatchOf("rule r { strings: $t = /ab\\x00cd/ condition: $t }", withZero);
    EXPECT_EQ(cut.suggest, "ab");
}

// Repeated keys take their last value: scan 4 and description d2. The capitalized Scan = 7 is
// ignored because keys are matched exactly.
TEST(RuleMatch, MetadataConventions) {
    RULE_MATCH_INFO info = MatchOf(
        "rule r { meta: scan = 0 scan = 4 option = 9 description = \"d1\" description = \"d2\" Scan = 7 flag = true "
        "strings: $a = \"x\" condition: $a }",
        "x");
    EXPECT_EQ(info.scan, 4);
    EXPECT_EQ(info.option, 9);
    EXPECT_EQ(info.description, "d2");
    RULE_MATCH_INFO none = MatchOf("rule r { meta: scan = \"5\" strings: $a = \"x\" condition: $a }", "x");
    EXPECT_EQ(none.scan, kMetaAbsent);  // a text "scan" is not the integer key
    EXPECT_EQ(none.option, kMetaAbsent);
}

TEST(RuleMatch, YaraTypeNames) {
    // Each name is padded to 12 characters; -1, 1 and 4 share Manual clean, 5 and 6 share Delete,
    // and unlisted types such as 8 and -2 are Unknown.
    struct Case {
        int type;
        const char* text;
    } cases[] = {{0, "Suspicious  "}, {-1, "Manual clean"}, {1, "Manual clean"}, {4, "Manual clean"},
                 {5, "Delete      "},  {6, "Delete      "},  {7, "Review      "}, {8, "Unknown     "}, {-2, "Unknown     "}};
    for (const Case& c : cases) EXPECT_STREQ(yaraType2Suggestion(c.type), c.text) << c.type;
}
