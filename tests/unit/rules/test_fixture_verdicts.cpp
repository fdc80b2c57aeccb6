// The rule set against the fixtures: every malicious sample gets the YARA type the manifest
// expects and every risky-but-clean file matches nothing. For one-shot fragments the scanner's
// own whole-file test must agree, and cutting the fragment out with the scanner's own removal
// must leave a file on which no rule fires any more.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "analysis/file_name.h"
#include "remedy/php_syntax_check.h"
#include "support/fixture_manifest.h"
#include "support/test_tempdir.h"
#include "rule_verdict.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = TEVA_FIXTURES_DIR;
const std::string kRulesPath = std::string(TEVA_DIST_DIR) + "/static.dat";

std::string VerdictText(const RuleVerdict& v) {
    switch (v.outcome) {
    case Outcome::None: return "clean";
    case Outcome::Suspicious: return "0";
    case Outcome::Finding: return std::to_string(v.yaraType);
    default: return std::string(OutcomeName(v.outcome));
    }
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FixtureVerdicts : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(yara.ok());
        std::string error;
        ASSERT_TRUE(rules.Load(kRulesPath, error)) << error;
        cases = ReadFixtureManifest(kFixtures + "/manifest.tsv");
        ASSERT_FALSE(cases.empty());
        // A cut page must still compile: the built sandbox launcher checks it.
        SetPhpLauncherDir(TEVA_DIST_DIR);
    }
    RuleVerdict Judge(const std::string& path) {
        RuleVerdict v;
        std::string error;
        EXPECT_TRUE(rules.Judge(path, v, error)) << error;
        return v;
    }
    YaraLibrary yara;
    CompiledRules rules;
    std::vector<FixtureCase> cases;
};

TEST_F(FixtureVerdicts, EveryFixtureFileIsInTheManifest) {
    std::set<std::string> listed;
    for (const auto& c : cases) listed.insert(c.path);
    for (const char* folder : {"malicious", "clean"}) {
        for (const auto& e : fs::recursive_directory_iterator(kFixtures + "/" + folder)) {
            if (e.is_regular_file()) {
                EXPECT_TRUE(listed.count(fs::relative(e.path(), kFixtures).string())) << e.path();
            }
        }
    }
}

TEST_F(FixtureVerdicts, EachFixtureGetsItsExpectedVerdict) {
    for (const auto& c : cases) {
        RuleVerdict v = Judge(kFixtures + "/" + c.path);
        // A sample left to the deep scan must pass the fast pass unmatched, or it never gets there.
        std::string expected = c.expected == "deep" ? "clean" : c.expected;
        EXPECT_EQ(VerdictText(v), expected) << c.path << " (rule " << (v.rule.empty() ? "-" : v.rule) << ")";
    }
}

// A rule that no fixture reaches is untested, or hidden behind an earlier rule.
TEST_F(FixtureVerdicts, EveryRuleDecidesAtLeastOneFixture) {
    std::set<std::string> deciding;
    for (const auto& c : cases) deciding.insert(Judge(kFixtures + "/" + c.path).rule);
    const YR_RULE* rule;
    yr_rules_foreach(rules.get(), rule) {
        if (RULE_IS_PRIVATE(rule)) continue;
        EXPECT_TRUE(deciding.count(rule->identifier)) << rule->identifier << " decides no fixture";
    }
}

TEST_F(FixtureVerdicts, TheScannersWholeFileTestAgreesOnEveryOneShotFragment) {
    int oneShots = 0;
    for (const auto& c : cases) {
        std::string path = kFixtures + "/" + c.path;
        RuleVerdict v = Judge(path);
        if (v.scan != 5) continue;
        ++oneShots;
        EXPECT_EQ(fileoperator.isMaliciousCodeWhole(path.c_str(), CXString(v.firstText)), v.yaraType == 6) << c.path;
    }
    EXPECT_GT(oneShots, 10);
}

// The fragment is what the cure cuts, so it has to be all of the backdoor: nothing that a rule
// still reports may stay behind, and an injected page must keep its own content.
TEST_F(FixtureVerdicts, CuttingAnInjectedFragmentLeavesACleanFile) {
    TempDir dir;
    int injected = 0;
    for (const auto& c : cases) {
        // A rendering is never cut (handling acts on stored files), and a cut must leave a page
        // that compiles, which a rendering need not be.
        if (c.expected != "5" || c.path.rfind("malicious/rendered/", 0) == 0) continue;
        std::string original = kFixtures + "/" + c.path;
        RuleVerdict v = Judge(original);
        std::string copy = dir.path() + "/" + std::to_string(++injected) + fs::path(c.path).extension().string();
        fs::copy_file(original, copy);
        ASSERT_TRUE(fileoperator.RemoveCode(copy.c_str(), CXString(v.firstText))) << c.path;
        // Every occurrence goes, and nothing else.
        std::string content = ReadFile(original);
        size_t occurrences = 0;
        for (size_t at = content.find(v.firstText); at != std::string::npos;
             at = content.find(v.firstText, at + v.firstText.size()))
            ++occurrences;
        EXPECT_EQ(ReadFile(copy).size(), content.size() - occurrences * v.firstText.size()) << c.path;
        RuleVerdict after = Judge(copy);
        EXPECT_EQ(VerdictText(after), "clean") << c.path << " still matches " << after.rule;
    }
    EXPECT_GT(injected, 5);
}

TEST(WholeFileTest, BlanksAroundTheCodeDoNotCount) {
    struct Case {
        const char* content;
        const char* code;
        bool whole;
    } cases[] = {
        {"<?php eval($_POST[1]); ?>", "<?php eval($_POST[1]); ?>", true},
        {"\n\t <?php eval($_POST[1]); ?>\r\n", "<?php eval($_POST[1]); ?>", true},
        {"<html><?php eval($_POST[1]); ?>", "<?php eval($_POST[1]); ?>", false},
        {"<?php eval($_POST[1]); ?>x", "<?php eval($_POST[1]); ?>", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsContentOnlyCode(c.content, c.code), c.whole) << c.content;
}

}  // namespace

// A manifest damaged by a merge (conflict markers, a lost verdict, a line repeated from both sides)
// stops the tests instead of losing the cases it no longer lists properly.
TEST(FixtureManifest, DamagedManifestIsRefused) {
    struct Case {
        const char* text;
        bool accepted;
    } cases[] = {
        {"# comment\nmalicious/php/a.php\t6\nclean/b.php\tclean\n", true},
        {"malicious/php/a.php\t6\n<<<<<<< HEAD\nmalicious/php/b.php\t1\n", false},
        {"malicious/php/a.php\t6\n=======\n", false},
        {"malicious/php/a.php\n", false},
        {"malicious/php/a.php\tseven\n", false},
        {"\t6\n", false},
        {"malicious/php/a.php\t6\nmalicious/php/a.php\t6\n", false},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::ofstream(dir.file("manifest.tsv")) << c.text;
        bool accepted = true;
        try {
            ReadFixtureManifest(dir.file("manifest.tsv"));
        } catch (const std::runtime_error&) {
            accepted = false;
        }
        EXPECT_EQ(accepted, c.accepted) << c.text;
    }
}
