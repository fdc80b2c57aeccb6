// Roots the operator names are recorded by their absolute path whatever the working directory,
// so findings of a relative -b are handled by absolute path; a -f list is read as people write
// them (comments, blank lines, CRLF, trailing spaces), and a line that names no usable root is
// reported by its number.
#include <gtest/gtest.h>

#include "scan_program.h"

namespace {

const char* const kRules =
    "rule teva_roots_shell { meta: scan = 3 description = \"request eval\" strings: $a = \"eval($_POST[\" condition: $a }\n";
const std::string kShell = "<?php eval($_POST['c']); ?>\n";

std::string Parent(const std::string& path) { return fs::path(path).parent_path().string(); }
std::string Name(const std::string& path) { return fs::path(path).filename().string(); }

class NamedRoots : public ::testing::Test {
protected:
    void SetUp() override { p.Rules(kRules); }
    ScanProgram p;
};

}  // namespace

TEST_F(NamedRoots, RelativeRootIsRecordedAbsoluteAndHandledByAbsolutePath) {
    std::string shell = p.Put("shop/x.php", kShell);
    // From the web root's parent, through "." and "..".
    std::string reportName = Name(p.web()) + ".json";
    RunOutput r = p.Run("-b ./" + Name(p.web()) + "/shop/../shop a -j " + reportName, Parent(p.web()));
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    ASSERT_EQ(p.Findings().size(), 1u);
    EXPECT_EQ(p.Findings()[0].path, shell);
    std::string report = Parent(p.web()) + "/" + reportName;
    EXPECT_TRUE(r.Has("JSON report written to " + report + "\n")) << r.out;
    EXPECT_NE(ReadFile(report).find("\"" + p.web("shop") + "\""), std::string::npos);
    fs::remove(report);

    RunOutput handled = p.Run("-D " + shell);
    EXPECT_EQ(handled.status, 0) << handled.out << handled.err;
    EXPECT_FALSE(fs::exists(shell));
}

TEST_F(NamedRoots, ListFileSkipsCommentsAndBlankLinesAndTrimsLineEnds) {
    std::string first = p.Put("one/a.php", kShell);
    std::string second = p.Put("two/b.php", kShell);
    WriteFile(p.web("roots.txt"), "# sites of this server\r\n" + p.web("one") + "  \r\n\r\n   \n  # two\n" +
                                      "two\t\r\n\n");
    RunOutput r = p.Run("-f " + p.web("roots.txt") + " a", p.web());
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    std::vector<Finding> rows = p.Findings();
    ASSERT_EQ(rows.size(), 2u) << r.out;
    EXPECT_EQ(rows[0].path, first);
    EXPECT_EQ(rows[1].path, second);
}

TEST_F(NamedRoots, AnUnusableListLineIsNamedByItsNumber) {
    p.Put("one/a.php", kShell);
    WriteFile(p.web("roots.txt"), "# roots\n" + p.web("one") + "\n" + p.web("missing") + "\r\n");
    RunOutput r = p.Run("-f " + p.web("roots.txt") + " a");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("web root " + p.web("missing") + " (line 3 of " + p.web("roots.txt") + ") does not exist"),
              std::string::npos)
        << r.err;
}
