// The reason line of a finding: what it names, and an excerpt that stays one printable line.
#include <gtest/gtest.h>

#include "app/finding_reason.h"

TEST(FindingReason, ExcerptIsOnePrintableLine) {
    struct Case {
        std::string matched, excerpt;
    } cases[] = {
        {"eval($_POST[", "eval($_POST["},
        {"", ""},
        {"a\tb\tc", "a | b | c"},
        {"x\x1b[2J\ny\r\x7f\\", "x\\e[2J\\ny\\r\\x7f\\\\"},
        {std::string(130, 'a'), std::string(kExcerptMax, 'a') + "..."},
        // Cut where an escape would be split: the whole escape goes.
        {std::string(kExcerptMax - 2, 'a') + "\x01zzzz", std::string(kExcerptMax - 2, 'a') + "..."},
        {std::string(kExcerptMax - 1, 'a') + "\xc3\xa9zz", std::string(kExcerptMax - 1, 'a') + "..."},
    };
    for (const Case& c : cases) EXPECT_EQ(MatchExcerpt(c.matched), c.excerpt) << c.matched;
}

TEST(FindingReason, NamesWhatIsKnown) {
    BACKDOOR_T rule;
    rule.BackdoorType = 1;
    rule.RuleName = "teva_eval";
    rule.Description = "request\teval";
    rule.Suggest = "eval($_POST[";
    EXPECT_EQ(FindingReason(rule), "found by rule teva_eval (request\\teval), matched: eval($_POST[");

    BACKDOOR_T listed;
    listed.BackdoorType = 2;
    EXPECT_EQ(FindingReason(listed), "found by hash list");

    BACKDOOR_T cloud;
    cloud.BackdoorType = 3;
    cloud.Description = "from the service";
    EXPECT_EQ(FindingReason(cloud), "found by cloud file analysis (from the service)");
}
