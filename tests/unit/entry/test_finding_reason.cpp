// The reason line of a finding: what it names, and an excerpt that stays one printable line.
#include <gtest/gtest.h>

#include "app/finding_reason.h"

// Tabs become " | ", control bytes become backslash escapes and a backslash is doubled. Past
// kExcerptMax characters the text is cut and "..." is added. When the cut falls inside an escape
// or inside a run of high bytes, that whole piece is dropped: kExcerptMax-2 letters followed by
// the four-character \x01 end with just the letters.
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

// Type 1 names the rule and its description, with the tab escaped as \t rather than " | ", and
// uses Suggest as the matched excerpt. Type 2 names only the hash list. Type 3 adds the
// description to the cloud analysis.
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

// What found a deep finding, by the check its rule stands for.
TEST(FindingReason, NamesTheCheckThatFoundIt) {
    struct Case {
        int type;
        const char* rule;
        const char* path;
        const char* source;
    } cases[] = {
        {6, "page_request_to_sink", "/w/a.jsp", "page check for JSP"},
        {6, "page_request_to_sink", "/w/a.JSPX", "page check for JSP"},
        {6, "page_request_to_sink", "/w/a.asp", "page check for ASP"},
        {6, "page_request_to_sink", "/w/h.ashx", "page check for ASP.NET"},
        {8, "page_request_to_sink", "/w/enc.asp", "page check for ASP, on the decoded page"},
        {6, "php_request_to_sink", "/w/a.php", "request-to-sink check of the PHP"},
        {7, "php_request_to_sink", "/w/a.php", "request-to-sink check of the code the sandbox run showed"},
        {6, "teva_packed", "/w/a.php", "PHP deobfuscation"},
        {7, "teva_packed", "/w/a.php", "sandbox run of the PHP"},
        {8, "teva_asp", "/w/a.asp", "script-encoded page decoder"},
        {1, "teva_eval", "/w/a.php", "rule"},
        {2, "", "/w/a.php", "hash list"},
    };
    // The source depends on type, rule name and file extension. The extension is matched in any
    // letter case (.JSPX), and ".ashx" counts as ASP.NET. Type 8 with the page rule adds "on the
    // decoded page", while types 1 and 2 give the generic names.
    for (const Case& c : cases) {
        BACKDOOR_T f;
        f.BackdoorType = c.type;
        f.RuleName = c.rule;
        f.filepath = c.path;
        EXPECT_EQ(FindingSource(f), c.source) << c.rule << " " << c.path;
    }
}
