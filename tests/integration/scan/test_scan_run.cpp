// The built program scanning a temporary web root end to end: stage lines, the findings in
// log.s3 for every kind of outcome, the result table and export, the ways roots are given,
// and the runs that end early (no files, a foreign or missing rule file).
#include <gtest/gtest.h>

#include <regex>

#include "scan_program.h"

namespace {
// The rules of these tests, in file order. The second rule matches the same text as the first
// and must never be the one that is reported.
const char* const kRules = R"(
rule teva_test_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
rule teva_test_shadowed { meta: scan = 2 description = "never reported" strings: $a = "eval($_POST[" condition: $a }
rule teva_test_oneshot { meta: scan = 5 description = "planted assert" strings: $a = "@assert($_REQUEST['k']);" condition: $a }
rule teva_test_suspicious { meta: scan = 0 description = "decoded blob" strings: $a = "base64_decode(" condition: $a }
)";

const std::string kConfirmed = "<?php eval($_POST['c']); ?>\n";
const std::string kWholeOneShot = "@assert($_REQUEST['k']);\n";
const std::string kInjected = "<?php echo 1; @assert($_REQUEST['k']); echo 2; ?>\n";
const std::string kBlackListed = "<?php /* known bad content, no rule matches it */ ?>\n";
const std::string kWhiteListed = "<?php eval($_POST['vendor']); /* trusted */ ?>\n";
const std::string kSuspicious = "<?php echo base64_decode('aGVsbG8='); ?>\n";

const Finding* FindingFor(const std::vector<Finding>& rows, const std::string& path) {
    for (const Finding& f : rows)
        if (f.path == path) return &f;
    return nullptr;
}

bool HasLine(const std::string& out, const std::string& pattern) {
    return std::regex_search(out, std::regex(pattern));
}

std::string Escaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}
}  // namespace

TEST(ScanRun, FindingsStageLinesTableAndExport) {
    ScanProgram p;
    p.Rules(kRules);
    WriteHashList(p.file("vul.dat"), {kBlackListed}, {kWhiteListed});
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nScanThreads=2\n");
    std::string confirmed = p.Put("a.php", kConfirmed);
    std::string whole = p.Put("w.php", kWholeOneShot);
    std::string injected = p.Put("sub/inj.php", kInjected);
    std::string black = p.Put("bl.php", kBlackListed);
    std::string white = p.Put("white.php", kWhiteListed);
    std::string suspicious1 = p.Put("s1.php", kSuspicious);
    std::string suspicious2 = p.Put("sub/s2.php", kSuspicious);
    p.Put("clean.txt", "nothing to see\n");

    RunOutput r = p.Run("-b " + p.web() + " -o result.txt");
    ASSERT_EQ(r.status, 1) << r.out;  // something was found
    EXPECT_TRUE(r.InOrder({"<4> Start calculating the total number of files...\n\tFound 8 files, 1 directories...\n",
                           "<5> Start fast scanning webshell progress...\n\n",
                           " <6> Start deep scanning webshell progress...\n\n",
                           "<7> Start showing scanning results\n\n"}))
        << r.out;

    std::vector<Finding> rows = p.Findings();
    ASSERT_EQ(rows.size(), 6u) << r.out;
    struct Expected {
        std::string path, type, suggest, description;
        int yaraType;
        std::string content;
    } expected[] = {
        {confirmed, "1", "eval($_POST[", "request eval", 3, kConfirmed},
        {whole, "1", "@assert($_REQUEST['k']);", "planted assert", 6, kWholeOneShot},
        // Recorded as type 5 by the fast pass; with no service to confirm how widespread the
        // fragment is, the settling of the scan's results leaves it to manual handling (4).
        {injected, "1", "@assert($_REQUEST['k']);", "planted assert", 4, kInjected},
        {black, "2", "", "", -1, kBlackListed},
        // Offline nothing settles a suspicious-only match: every file of the content is listed
        // to review, never for cleaning.
        {suspicious1, "9", "base64_decode(", "decoded blob", 7, kSuspicious},
        {suspicious2, "9", "base64_decode(", "decoded blob", 7, kSuspicious},
    };
    for (const Expected& e : expected) {
        const Finding* f = FindingFor(rows, e.path);
        ASSERT_NE(f, nullptr) << e.path;
        EXPECT_EQ(f->type, e.type) << e.path;
        EXPECT_EQ(f->suggest, e.suggest) << e.path;
        EXPECT_EQ(f->description, e.description) << e.path;
        EXPECT_EQ(f->yaraType, e.yaraType) << e.path;
        EXPECT_EQ(f->hash, ContentHash(e.content)) << e.path;
    }
    EXPECT_EQ(FindingFor(rows, white), nullptr);

    EXPECT_TRUE(r.Has("scanmode SPECIFYDIR, found 4 backdoors, 1 can autoclean, cost time ")) << r.out;
    EXPECT_TRUE(r.Has("\nIndex | Option Suggest |Path\n\n")) << r.out;
    // Standard output is no terminal here: the same lines without colours.
    EXPECT_TRUE(HasLine(r.out, "\n<\\d>\tManual clean\t\\[" + Escaped(confirmed) + "\\]\n")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "\n<\\d>\tDelete      \t\\[" + Escaped(whole) + "\\]\n")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "\n<\\d>\tManual clean\t\\[" + Escaped(injected) + "\\]\n")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "\n<\\d>\tManual clean\t\\[" + Escaped(black) + "\\]\n")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "\n<\\d>\tReview      \t\\[" + Escaped(suspicious1) + "\\]\n")) << r.out;
    EXPECT_TRUE(r.Has("There are 4 backdoors, 1 can autoclean\n")) << r.out;
    EXPECT_TRUE(r.Has("There are 2 suspicious files to review, none cleaned automatically\n")) << r.out;
    EXPECT_EQ(r.out.find('\033'), std::string::npos) << r.out;

    // A plain export name lands beside the executable; where it went is said.
    EXPECT_TRUE(r.Has("export written to " + p.file("result.txt") + "\n")) << r.out;
    std::string exported = ReadFile(p.file("result.txt"));
    EXPECT_TRUE(HasLine(exported, "^scanmode SPECIFYDIR, found 4 backdoors, 1 can autoclean, cost time [^\n]+\n"
                                  "(<[1-6]>\t[A-Za-z ]{12}\t\\[[^\n]+\\]\n\t  found by [^\n]+\n){6}"
                                  "2 suspicious files to review, none cleaned automatically\n$"))
        << exported;
    EXPECT_EQ(exported.find('\033'), std::string::npos);
    // The last scan time was stored in the local profile.
    EXPECT_NE(ReadFile(p.file("pmx.conf")).find("LastScanned="), std::string::npos);
}

TEST(ScanRun, RootsGivenTwiceOrInAListFile) {
    ScanProgram p;
    p.Rules(kRules);
    std::string one = p.Put("r1/x.php", kConfirmed);
    std::string two = p.Put("r2/y.php", kConfirmed + " ");
    RunOutput twice = p.Run("-b " + p.web("r1") + " -b " + p.web("r2") + "/");
    ASSERT_EQ(twice.status, 1) << twice.out;
    EXPECT_TRUE(twice.InOrder({"\t[1] checking(", p.web("r1"), "\t[2] checking(", p.web("r2") + ")"})) << twice.out;
    EXPECT_TRUE(twice.Has("\tFound 2 files, 0 directories...\n")) << twice.out;
    std::vector<Finding> rows = p.Findings();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].path, one);
    EXPECT_EQ(rows[1].path, two);

    // A list line naming no usable root ends the run before the scan, named by its line (comments,
    // blank lines and CRLF ends are read as written), and the previous findings stay.
    WriteFile(p.file("roots.txt"), "# roots\r\n" + p.web("r1") + "\r\n\n" + p.web("gone") + "\n" + p.web("r2") + "\n");
    std::filesystem::create_directories(p.file("exports"));
    RunOutput listed = p.Run("-f roots.txt -o " + p.file("exports/list.txt"));
    ASSERT_EQ(listed.status, 2) << listed.out;
    EXPECT_TRUE(listed.InOrder({"\t[1] checking(", p.web("r1") + ")", "OK", "\t[2] checking(", p.web("gone"), "FAILED",
                                "\t[3] checking(", p.web("r2"), "OK"}))
        << listed.out;
    EXPECT_FALSE(listed.Has("<4>"));
    EXPECT_EQ(listed.err, "tevascan: web root " + p.web("gone") + " (line 4 of roots.txt) does not exist\n");
    EXPECT_EQ(p.Findings().size(), 2u);

    WriteFile(p.file("roots.txt"), p.web("r2") + "\n");
    listed = p.Run("-f roots.txt -o " + p.file("exports/list.txt"));
    ASSERT_EQ(listed.status, 1) << listed.out;
    rows = p.Findings();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, two);
    // A name with a '/' is the export's own path.
    EXPECT_NE(ReadFile(p.file("exports/list.txt")).find("found 1 backdoors"), std::string::npos);
}

TEST(ScanRun, RunsThatEndBeforeScanning) {
    struct Case {
        const char* name;
        const char* ruleFile;  // nullptr: the compiled test rules; "" none at all
        bool withFile;
        int status;
        std::string expectedOut;  // "" when no error line is printed on stdout
        std::string expectedErr;
    } cases[] = {
        {"no files", nullptr, false, 0, "", ""},
        {"not compiled rules", "rule x { condition: true }\n", true, 2, "",
         "cannot be loaded: it is no compiled rule file\n"},
        {"missing rule file", "", true, 2, "RUN ERROR @yara_main#4142\n",
         "cannot be loaded: it is missing or cannot be read\n"},
    };
    for (const Case& c : cases) {
        ScanProgram p;
        std::filesystem::create_directories(p.web("empty"));
        if (!c.ruleFile) p.Rules(kRules);
        if (c.ruleFile && *c.ruleFile) WriteFile(p.file("static.dat"), c.ruleFile);
        if (c.withFile) p.Put("a.php", kConfirmed);
        RunOutput r = p.Run("-b " + p.web());
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_TRUE(r.Has(c.withFile ? "\tFound 1 files, 1 directories...\n" : "\tFound 0 files, 1 directories...\n"))
            << c.name << r.out;
        EXPECT_FALSE(r.Has("<5> Start fast scanning")) << c.name << r.out;
        if (c.expectedOut.empty())
            EXPECT_FALSE(r.Has("RUN ERROR")) << c.name << r.out;
        else
            EXPECT_TRUE(r.Has(c.expectedOut)) << c.name << r.out;
        EXPECT_NE(r.err.find(c.expectedErr), std::string::npos) << c.name << r.err;
        EXPECT_TRUE(p.Findings().empty()) << c.name;
    }
}
