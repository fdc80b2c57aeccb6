// -c on pages with an injected statement, scanned with the program's own rules: the cut keeps the
// page working. For each shape of injection the cleaned page passes php -l, prints what the page
// printed before the injection, and differs from the injected page only by one run of bytes inside
// what the injection added. A cut the interpreter would reject leaves the file as it was.
#include <gtest/gtest.h>

#include <cstdlib>

#include "integration/remedy/remedy_program.h"
#include "support/shell_command.h"

namespace {

const std::string kEval = "@eval($_POST['x']);";

struct Shape {
    const char* name;
    std::string before, injection, after;  // the page was before + after
};

const Shape kShapes[] = {
    {"wp-config, own line after the tag", "<?php\n", kEval + "\n",
     "define('DB_NAME', 'shop');\ndefine('DB_PASSWORD', 's3cret');\n"},
    {"on the tag's line", "<?php ", kEval + " ", "define('DB_PASSWORD', 's3cret');\necho 'ok';\n"},
    {"before the closing tag", "<?php\necho 'one';\n", kEval + " ", "?>\n<p>page</p>\n"},
    {"between two PHP blocks", "<?php echo 'a'; ?>\n", "<?php " + kEval + " ?>\n", "<?php echo 'b'; ?>\n"},
    {"at the end without closing tag", "<?php\necho 'one';\n", kEval, ""},
    {"own line inside HTML", "<html><body>\n", "<?php " + kEval + " ?>\n", "<p>hello</p>\n</body></html>\n"},
    {"inside an HTML line", "<p>Hi ", "<?php " + kEval + " ?>", "there</p>\n"},
};

// What the page prints when the interpreter runs it with no request.
std::string PageOutput(const std::string& path) {
    return RunShellCommand("cd /tmp && php -n -d display_errors=stderr '" + path + "' 2>/dev/null").out;
}

bool PassesLint(const std::string& path) {
    return system(("php -n -l '" + path + "' >/dev/null 2>&1").c_str()) == 0;
}

class SafeCutTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::copy_file(std::string(TEVA_DIST_DIR) + "/static.dat", p.file("static.dat"),
                      fs::copy_options::overwrite_existing);
        p.WithSandbox();
    }
    RemedyProgram p;
};

}  // namespace

TEST_F(SafeCutTest, EveryShapeOfInjectionIsCutAndThePageWorksAsBefore) {
    std::vector<std::string> injected, pages;
    for (size_t i = 0; i < std::size(kShapes); ++i) {
        const Shape& s = kShapes[i];
        pages.push_back(p.Put("page" + std::to_string(i) + ".orig", s.before + s.after));
        injected.push_back(p.Put("site" + std::to_string(i) + "/index.php", s.before + s.injection + s.after));
    }
    RunOutput scan = p.RunWithInput("-b " + p.web());
    ASSERT_EQ(scan.status, 1) << scan.out << scan.err;
    for (size_t i = 0; i < std::size(kShapes); ++i) {
        const Shape& s = kShapes[i];
        SCOPED_TRACE(s.name);
        const std::string& path = injected[i];
        std::string dirty = ReadFile(path);
        RunOutput r = p.RunWithInput("-c '" + path + "'");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(r.Has("cleaned " + path + "\n")) << r.out;
        std::string clean = ReadFile(path);
        EXPECT_TRUE(PassesLint(path)) << clean;
        EXPECT_EQ(PageOutput(path), PageOutput(pages[i])) << clean;
        // One run of bytes went, and it lies inside what the injection added.
        ASSERT_LT(clean.size(), dirty.size());
        size_t cut = dirty.size() - clean.size();
        bool inside = false;
        for (size_t at = s.before.size(); !inside && at + cut <= s.before.size() + s.injection.size(); ++at)
            inside = dirty.substr(0, at) + dirty.substr(at + cut) == clean;
        EXPECT_TRUE(inside) << clean;
        EXPECT_EQ(ReadFile(p.QuarantineCopy(dirty)), dirty);
    }
}

// The recorded fragment is the statement, so the open tag is never part of what is cut.
TEST_F(SafeCutTest, TheRecordedFragmentOfAnInjectedStatementHasNoTag) {
    std::string path = p.Put("wp-config.php", "<?php\n" + kEval + "\ndefine('DB_PASSWORD', 's3cret');\n");
    ASSERT_EQ(p.RunWithInput("-b " + p.web()).status, 1);
    std::vector<Finding> found = p.Findings();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].yaraType, 4);  // offline: a candidate to clean by hand, as the scan leaves it
    RunOutput r = p.RunWithInput("-c '" + path + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    auto journal = p.Journal();
    ASSERT_EQ(journal.size(), 1u);
    EXPECT_EQ(journal[0].desc, kEval);
}

TEST_F(SafeCutTest, ACutTheInterpreterWouldRejectChangesNothing) {
    const std::string broken = "<?php\n" + kEval + "\nfunction (\n";
    std::string path = p.Put("broken.php", broken);
    ASSERT_EQ(p.RunWithInput("-b " + p.web()).status, 1);
    RunOutput r = p.RunWithInput("-c '" + path + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("php -l"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(path), broken);
    EXPECT_TRUE(p.Journal().empty());
    EXPECT_EQ(p.Operation(path), 0);
}
