// Code removal on real files: whole-file fragments, text files with the code in several
// places, files holding zero bytes, and the cases that must leave the file alone.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "analysis/file_name.h"
#include "remedy/code_cut.h"
#include "remedy/php_syntax_check.h"
#include "unit/core/file_util.h"
#include "support/test_tempdir.h"

namespace {

using namespace std::string_literals;

const std::string kCode = "<?php @eval($_POST['c']);?>";

class CodeRemovalTest : public ::testing::Test {
protected:
    // A cut PHP file is checked by the sandbox's launcher of the built program directory.
    void SetUp() override { SetPhpLauncherDir(TEVA_DIST_DIR); }
    std::string Make(const std::string& bytes, mode_t mode = 0644) {
        std::string path = dir.file("f" + std::to_string(++n) + ".php");
        WriteFile(path, bytes);
        chmod(path.c_str(), mode);
        return path;
    }
    bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }
    // Only the cleaned file remains in the directory: no temporary file is left behind.
    size_t EntriesInDir() {
        return std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator());
    }
    TempDir dir;
    int n = 0;
};

}  // namespace

TEST_F(CodeRemovalTest, WholeFileFragment) {
    struct {
        std::string bytes;
        bool whole;
    } cases[] = {
        {kCode, true},
        {kCode + "\n", true},
        {" \t\r\n" + kCode + "\r\n", true},
        {kCode + "\nx", false},
        {kCode + "\0trailing binary"s, true},  // only the text before the first zero byte counts
        {"", false},
    };
    for (const auto& c : cases) {
        std::string path = Make(c.bytes);
        EXPECT_EQ(fileoperator.isMaliciousCodeWhole(path.c_str(), kCode), c.whole) << c.bytes;
    }
}

TEST_F(CodeRemovalTest, FileThatIsTheCodeIsDeleted) {
    std::string exact = Make(kCode);
    std::string withNewline = Make(kCode + "\n");
    EXPECT_TRUE(fileoperator.RemoveCode(exact.c_str(), kCode));
    EXPECT_TRUE(fileoperator.RemoveCode(withNewline.c_str(), kCode));
    EXPECT_FALSE(Exists(exact));
    EXPECT_FALSE(Exists(withNewline));
}

TEST_F(CodeRemovalTest, SameLengthButDifferentContentIsNotDeleted) {
    std::string other(kCode.size(), 'x');
    std::string path = Make(other);
    EXPECT_FALSE(fileoperator.RemoveCode(path.c_str(), kCode));
    EXPECT_EQ(ReadFile(path), other);
}

TEST_F(CodeRemovalTest, TextFileLosesEveryOccurrenceAndNothingElse) {
    std::string before = "<html>\n" + kCode + "\n<p>hello</p>\n  " + kCode + kCode.substr(6, 5) + "\n</html>\n";
    std::string path = Make(before, 0640);
    EXPECT_TRUE(fileoperator.RemoveCode(path.c_str(), kCode));
    std::string after = ReadFile(path);
    EXPECT_EQ(after, "<html>\n\n<p>hello</p>\n  " + kCode.substr(6, 5) + "\n</html>\n");
    EXPECT_EQ(after.size(), before.size() - 2 * kCode.size());
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(EntriesInDir(), 1u);
}

TEST_F(CodeRemovalTest, TextFileWithoutTheCodeIsLeftAlone) {
    std::string path = Make("<?php echo 'clean'; ?>\n");
    EXPECT_FALSE(fileoperator.RemoveCode(path.c_str(), kCode));
    EXPECT_EQ(ReadFile(path), "<?php echo 'clean'; ?>\n");
}

TEST_F(CodeRemovalTest, FileWithZeroBytesIsFilledInPlace) {
    std::string head = "GIF89a\0\0\x01\x02"s;
    std::string before = head + kCode + "\0mid\0"s + kCode;
    std::string path = Make(before);
    EXPECT_TRUE(fileoperator.RemoveCode(path.c_str(), kCode));
    std::string after = ReadFile(path);
    ASSERT_EQ(after.size(), before.size());
    std::string filler = std::string("qevquorvel filled to cover backdoor").substr(0, kCode.size());
    EXPECT_EQ(after, head + filler + "\0mid\0"s + filler);

    // A code longer than the filler text gets the whole text and then zero bytes.
    std::string longCode(50, 'L');
    path = Make("\0"s + longCode + "\x7f"s);
    EXPECT_TRUE(fileoperator.RemoveCode(path.c_str(), longCode));
    EXPECT_EQ(ReadFile(path), "\0qevquorvel filled to cover backdoor"s + std::string(15, '\0') + "\x7f");
}

TEST_F(CodeRemovalTest, FileWithZeroBytesWithoutTheCodeIsWrittenBackUnchanged) {
    std::string bytes = "\x89PNG\0\0data"s;
    std::string path = Make(bytes);
    EXPECT_TRUE(fileoperator.RemoveCode(path.c_str(), kCode));
    EXPECT_EQ(ReadFile(path), bytes);
}

TEST_F(CodeRemovalTest, FilesThatAreNeverTouched) {
    std::string big(1048576, 'a');
    big.replace(10, kCode.size(), kCode);
    std::string path = Make(big);
    EXPECT_FALSE(fileoperator.RemoveCode(path.c_str(), kCode));
    EXPECT_EQ(ReadFile(path).size(), 1048576u);
    EXPECT_FALSE(fileoperator.isMaliciousCodeWhole(path.c_str(), kCode));
    EXPECT_FALSE(fileoperator.RemoveCode(dir.file("missing").c_str(), kCode));
    std::string empty = Make("");
    EXPECT_FALSE(fileoperator.RemoveCode(empty.c_str(), kCode));
    EXPECT_TRUE(Exists(empty));
}

TEST_F(CodeRemovalTest, RewriteImpossibleLeavesTheFileUnchanged) {
    std::string before = "a" + kCode + "b";
    std::string path = Make(before);
    chmod(dir.path().c_str(), 0555);
    // Root may write anywhere: try the removal as an unprivileged user in a child process.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        _exit(fileoperator.RemoveCode(path.c_str(), kCode) ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    chmod(dir.path().c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(EntriesInDir(), 1u);
}

// Scans never record a link, so a link at a recorded path was put there afterwards: nothing is
// read or cut through it, and its target stays as it was.
TEST_F(CodeRemovalTest, LinkAtTheRecordedPathIsLeftAlone) {
    std::string target = Make("x" + kCode + "y");
    std::string link = dir.file("link.php");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    EXPECT_FALSE(fileoperator.RemoveCode(link.c_str(), kCode));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadFile(target), "x" + kCode + "y");
}

// The fragment kept for an injection is what the injection added: a statement without the open
// tag of the code after it, or a whole block with the line end its closing tag swallows.
TEST(InjectedFragment, StatementWithoutTheTagOrWholeBlock) {
    const std::string stmt = "@eval($_POST['x']);";
    struct {
        std::string content, matched, fragment;
    } cases[] = {
        {"<?php\n" + stmt + "\ndefine('A', 1);\n", "<?php\n" + stmt, stmt},
        {"<?php " + stmt + " define('A', 1);\n", "<?php " + stmt, stmt},
        {"<?PHP\t" + stmt + "\n", "<?PHP\t" + stmt, stmt},
        {"<?php echo 1;\n" + stmt + " ?>\n<p>x</p>", stmt, stmt},
        {"<p>\n<?php " + stmt + " ?>\n</p>\n", "<?php " + stmt + " ?>", "<?php " + stmt + " ?>\n"},
        {"<p>\r\n<?= " + stmt + " ?>\r\n</p>", "<?= " + stmt + " ?>", "<?= " + stmt + " ?>\r\n"},
        {"<p>Hi <?php " + stmt + " ?>there</p>", "<?php " + stmt + " ?>", "<?php " + stmt + " ?>"},
        {"<% eval request(\"x\") %>\n", "<% eval request(\"x\") %>", "<% eval request(\"x\") %>"},
    };
    for (const auto& c : cases) EXPECT_EQ(InjectedFragment(c.content, c.matched), c.fragment) << c.content;
}

TEST(PlanCodeCut, KeepsTagsOtherCodeNeeds) {
    const std::string stmt = "@eval($_POST['x']);";
    const std::string page = "<?php\n" + stmt + "\ndefine('DB_PASSWORD', 'p');\n";
    std::string rewritten, why;
    // A fragment recorded with the open tag before it (as older scans did) is cut without it.
    ASSERT_EQ(PlanCodeCut(page, "<?php\n" + stmt, rewritten, &why), CodeCut::Rewrite);
    EXPECT_EQ(rewritten, "<?php\n\ndefine('DB_PASSWORD', 'p');\n");
    // A fragment that would take one tag of two blocks away is refused, and why is said.
    const std::string blocks = "<?php echo 1; ?>\n<?php " + stmt + " echo 2; ?>\n";
    EXPECT_EQ(PlanCodeCut(blocks, "?>\n<?php " + stmt, rewritten, &why), CodeCut::Unsafe);
    EXPECT_NE(why.find("tag"), std::string::npos);
}

// A cut that cannot be checked is refused. Once the launcher has said that nothing can confine
// php here, further checks are refused without starting it: a cleaning of many files pays one
// failing launch. A launcher named afresh is asked again.
TEST_F(CodeRemovalTest, WithoutConfinementCutsAreRefusedAfterOneLaunch) {
    const std::string launcherDir = dir.file("unconfined");
    ASSERT_EQ(mkdir(launcherDir.c_str(), 0755), 0);
    const std::string launches = launcherDir + "/launches";
    // Answers as the launcher does where no confinement can start.
    WriteFile(launcherDir + "/php", "#!/bin/sh\necho launched >> '" + launches + "'\necho no-confinement\nexit 4\n");
    chmod((launcherDir + "/php").c_str(), 0755);
    SetPhpLauncherDir(launcherDir);
    const std::string stmt = "@eval($_POST['x']);";
    for (int i = 0; i < 3; ++i) {
        std::string rewritten, why;
        EXPECT_EQ(PlanCheckedCodeCut("<?php\n" + stmt + "\necho " + std::to_string(i) + ";\n", stmt, rewritten, why),
                  CodeCut::Unsafe);
        EXPECT_NE(why.find("no sandbox can confine php"), std::string::npos) << why;
        EXPECT_TRUE(rewritten.empty());
    }
    EXPECT_EQ(ReadFile(launches), "launched\n");
    SetPhpLauncherDir(TEVA_DIST_DIR);
    std::string rewritten, why;
    EXPECT_EQ(PlanCheckedCodeCut("<?php\n" + stmt + "\necho 1;\n", stmt, rewritten, why), CodeCut::Rewrite) << why;
}

// The interpreter decides: a cut that leaves a file php -l rejects is not written.
TEST_F(CodeRemovalTest, CutThatBreaksTheFileIsRefused) {
    const std::string stmt = "@eval($_POST['x']);";
    std::string rewritten, why;
    EXPECT_EQ(PlanCheckedCodeCut("<?php\nif (1)\n" + stmt + "\necho 2;\n", stmt, rewritten, why), CodeCut::Rewrite);
    EXPECT_EQ(PlanCheckedCodeCut("<?php\nfunction f(" + stmt + "\n", stmt, rewritten, why), CodeCut::Unsafe);
    EXPECT_NE(why.find("php -l"), std::string::npos) << why;
    std::string before = "<?php\n" + stmt + "\nfunction (\n";
    std::string path = Make(before);
    EXPECT_FALSE(fileoperator.RemoveCode(path.c_str(), stmt));
    EXPECT_EQ(ReadFile(path), before);
}
