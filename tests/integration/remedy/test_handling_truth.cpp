// Handling tells the truth and touches only the file the scan recorded: a directory link
// swapped after the scan, a file changed after it, a read-only file system and an immutable
// file all leave the file alone, keep the finding unhandled, say why on stderr and exit 2.
#include <gtest/gtest.h>
#include <unistd.h>

#include "integration/remedy/remedy_program.h"

namespace {

class HandlingTruth : public ::testing::Test {
protected:
    // Scans the web root given (a path inside the test's web folder) and expects one finding.
    void ScanExpectingOneFinding(const std::string& root) {
        RunOutput r = p.RunWithInput("-b '" + root + "'");
        ASSERT_EQ(r.status, 1) << r.out << r.err;
        ASSERT_EQ(p.Findings().size(), 1u) << r.out;
    }
    RunOutput Order(const std::string& option, const std::string& target, const std::string& wrapper = "") {
        return p.RunWithInput(option + " '" + target + "'", nullptr, wrapper);
    }
    // The order failed with the reason, the file on disk is as it was and the finding recorded
    // for recorded (the file's path unless given) is still unhandled.
    void ExpectLeftAlone(const RunOutput& r, const std::string& path, const std::string& content,
                         const std::string& reason, std::string recorded = "") {
        if (recorded.empty()) recorded = path;
        EXPECT_EQ(r.status, 2) << r.out << r.err;
        EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(path), content);
        EXPECT_EQ(p.Operation(recorded), 0);
        EXPECT_TRUE(p.Journal().empty());
    }

    RemedyProgram p;
};

}  // namespace

// The scan records root/d/x.php where d is a link to a directory; whoever can write beside d
// points it elsewhere, and the order must not delete the file of the same name there.
TEST_F(HandlingTruth, OrderDoesNotFollowADirectoryLinkSwappedAfterTheScan) {
    fs::create_directories(p.web("real"));
    fs::create_directories(p.web("victim"));
    std::string shell = p.Put("real/x.php", kConfirmedShell);
    std::string victim = p.Put("victim/x.php", kConfirmedShell);  // even the same bytes
    fs::create_directory_symlink("real", p.web("d"));
    ScanExpectingOneFinding(p.web("d"));
    std::string recorded = p.web("d/x.php");
    ASSERT_EQ(p.Findings()[0].path, recorded);

    chmod(p.web().c_str(), 0777);  // the folder holding the link is open to the web user
    fs::remove(p.web("d"));
    fs::create_directory_symlink("victim", p.web("d"));
    for (const char* option : {"-D", "-d"}) {
        RunOutput r = Order(option, recorded);
        ExpectLeftAlone(r, victim, kConfirmedShell, "directory d on the path is a symbolic link", recorded);
        EXPECT_EQ(r.err, "tevascan: " + recorded + " not deleted: directory d on the path is a symbolic link, left alone\n");
    }
    EXPECT_EQ(ReadFile(shell), kConfirmedShell);
}

// A link only root could have placed (its folder is root's alone) is followed, as for a web root
// reached through one; the recorded content hash still guards the file at its end.
TEST_F(HandlingTruth, LinkInAFolderOnlyRootWritesIsFollowedAndTheHashIsChecked) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the link's folder must belong to root";
    fs::create_directories(p.web("real"));
    fs::create_directories(p.web("other"));
    std::string shell = p.Put("real/x.php", kConfirmedShell);
    std::string other = p.Put("other/x.php", "<?php echo 'the shop'; ?>\n");
    chmod(p.web().c_str(), 0755);
    fs::create_directory_symlink("real", p.web("d"));
    ScanExpectingOneFinding(p.web("d"));
    std::string recorded = p.web("d/x.php");

    fs::remove(p.web("d"));
    fs::create_directory_symlink("other", p.web("d"));
    ExpectLeftAlone(Order("-D", recorded), other, "<?php echo 'the shop'; ?>\n", "its content changed since the scan",
                    recorded);

    fs::remove(p.web("d"));
    fs::create_directory_symlink("real", p.web("d"));
    RunOutput r = Order("-D", recorded);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Exists(shell));
    EXPECT_EQ(p.Operation(recorded), 2);
}

TEST_F(HandlingTruth, FileChangedSinceTheScanIsLeftAlone) {
    std::string shell = p.Put("a.php", kConfirmedShell);
    ScanExpectingOneFinding(p.web());
    std::string changed = kConfirmedShell + "// edited by its owner\n";
    WriteFile(shell, changed);
    ExpectLeftAlone(Order("-D", shell), shell, changed, "its content changed since the scan, left alone");
    // The file replaced by a link to another file is not followed either.
    fs::remove(shell);
    std::string target = p.Put("elsewhere.txt", kConfirmedShell);
    fs::create_symlink(target, shell);
    RunOutput r = Order("-D", shell);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the file is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(target), kConfirmedShell);
}

// The web folder is mounted read-only in a mount namespace of the order's own.
TEST_F(HandlingTruth, DeletionOnAReadOnlyMountFails) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    std::string shell = p.Put("a.php", kConfirmedShell);
    std::string whole = p.Put("w.php", kWholeOneShot);
    std::string injected = p.Put("inj.php", kInjected);
    RunOutput scan = p.RunWithInput("-b '" + p.web() + "'");
    ASSERT_EQ(scan.status, 1) << scan.out;
    std::string w = "'" + p.web() + "'";
    std::string readOnly = "unshare -m sh -c \"mount --make-rprivate / && mount --bind " + w + " " + w +
                           " && mount -o remount,ro,bind " + w + " && exec \\\"\\$0\\\" \\\"\\$@\\\"\" ";
    struct Case {
        const char* option;
        std::string path, content;
        const char* what;
    } cases[] = {
        {"-D", shell, kConfirmedShell, "deleted"},
        {"-d", whole, kWholeOneShot, "deleted"},
        {"-c", injected, kInjected, "cleaned"},
    };
    for (const Case& c : cases) {
        RunOutput r = Order(c.option, c.path, readOnly);
        EXPECT_EQ(r.status, 2) << c.path << r.out << r.err;
        EXPECT_NE(r.err.find(c.path + " not " + c.what + ": cannot "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Read-only file system"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFile(c.path), c.content);
        EXPECT_EQ(p.Operation(c.path), 0);
    }
    EXPECT_TRUE(p.Journal().empty());
    // Without the read-only mount the same order succeeds.
    EXPECT_EQ(Order("-D", shell).status, 0);
    EXPECT_FALSE(Exists(shell));
}

TEST_F(HandlingTruth, DeletionOfAnImmutableFileFails) {
    std::string shell = p.Put("a.php", kConfirmedShell);
    ScanExpectingOneFinding(p.web());
    if (system(("chattr +i '" + shell + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "the file system here has no immutable attribute";
    RunOutput r = Order("-D", shell);
    system(("chattr -i '" + shell + "'").c_str());
    ExpectLeftAlone(r, shell, kConfirmedShell, "not deleted: cannot delete: Operation not permitted");
}
