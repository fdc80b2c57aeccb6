// The sink table of docs/SINKS.md decided row by row: every row that names a fixture has two of
// our own under tests/fixtures/sinks/, a shell that passes request data to the row's API and an
// ordinary page that uses the same API with fixed text. The shell must be a finding of the rules
// or of the page check, as the scan would record it; the ordinary page must be neither a finding
// nor a match left for review.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "analysis/page_sink_check.h"
#include "rule_verdict.h"

namespace fs = std::filesystem;

namespace {

const std::string kSinkFixtures = std::string(TEVA_FIXTURES_DIR) + "/sinks";
const std::string kTable = std::string(TEVA_SOURCE_DIR) + "/docs/SINKS.md";
const std::string kRulesPath = std::string(TEVA_DIST_DIR) + "/static.dat";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The fixture names of the table: the first cell of a row, when it is a name in backticks.
std::vector<std::string> TableRows() {
    std::vector<std::string> rows;
    std::ifstream in(kTable);
    std::regex row(R"(^\|\s*`([a-z]+/[a-z0-9_]+)`\s*\|)");
    std::smatch m;
    for (std::string line; std::getline(in, line);)
        if (std::regex_search(line, m, row)) rows.push_back(m[1]);
    return rows;
}

// The file of a row and role ("shell" or "page"), whatever its extension.
std::string FixtureOf(const std::string& row, const std::string& role) {
    fs::path dir = fs::path(kSinkFixtures) / fs::path(row).parent_path();
    std::string prefix = fs::path(row).filename().string() + "." + role + ".";
    if (!fs::is_directory(dir)) return std::string();
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().rfind(prefix, 0) == 0) return e.path().string();
    return std::string();
}

// A per-directory configuration file that maps itself to the script engine is read as a page.
PageKind PageKindOfFixture(const std::string& path) {
    if (path.size() > 7 && path.compare(path.size() - 7, 7, ".config") == 0) return PageKindOfName("web.config");
    return PageKindOfName(path);
}

class SinkTable : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(yara.ok());
        std::string error;
        ASSERT_TRUE(rules.Load(kRulesPath, error)) << error;
    }

    // What the scan makes of the file: the rule's outcome, then the page check's.
    std::string Decide(const std::string& path) {
        RuleVerdict v;
        std::string error;
        EXPECT_TRUE(rules.Judge(path, v, error)) << error;
        if (v.outcome == Outcome::Finding) return "finding (rule " + v.rule + ")";
        if (v.outcome == Outcome::Suspicious) return "to review (rule " + v.rule + ")";
        std::string content = ReadFile(path);
        if (std::optional<RequestSinkFinding> f = FindPageRequestToSink(PageKindOfFixture(path), content))
            return "finding (page check: " + f->sink + ")";
        return "nothing";
    }

    YaraLibrary yara;
    CompiledRules rules;
};

TEST_F(SinkTable, EveryRowFindsItsShellAndLeavesItsOrdinaryPageAlone) {
    std::vector<std::string> rows = TableRows();
    ASSERT_GT(rows.size(), 40u) << "the table in " << kTable << " was not read";
    for (const std::string& row : rows) {
        std::string shell = FixtureOf(row, "shell"), page = FixtureOf(row, "page");
        ASSERT_FALSE(shell.empty()) << row << ": no shell fixture";
        ASSERT_FALSE(page.empty()) << row << ": no ordinary page fixture";
        EXPECT_EQ(Decide(shell).rfind("finding", 0), 0u) << row << ": the shell gets " << Decide(shell);
        EXPECT_EQ(Decide(page), "nothing") << row << ": the ordinary page";
    }
}

// A fixture no row names is a row missing from the table.
TEST_F(SinkTable, EveryFixtureHasItsRow) {
    std::vector<std::string> rows = TableRows();
    for (const auto& e : fs::recursive_directory_iterator(kSinkFixtures)) {
        if (!e.is_regular_file()) continue;
        std::string rel = fs::relative(e.path(), kSinkFixtures).string();
        std::string row = rel.substr(0, rel.find('.'));
        EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end()) << rel << " has no row in the table";
    }
}

}  // namespace
