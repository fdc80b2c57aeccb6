// Quarantine copies: named by content, never executable, verified, and reused when identical.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "analysis/md5.h"
#include "remedy/quarantine.h"
#include "unit/core/file_util.h"
#include "support/test_tempdir.h"

namespace {

// Permission bits only (07777 masks off the file type); a failed stat gives 0, so a missing file
// fails any mode check instead of matching one.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Counts every entry, including hidden files and subdirectories, so a leftover temporary file
// would raise the count.
size_t EntriesIn(const std::string& dir) {
    return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

}  // namespace

TEST(Quarantine, CopyIsNamedByContentAndNotExecutable) {
    TempDir dir;
    std::string q = dir.file("Quarantine");
    ASSERT_TRUE(EnsureQuarantineDir(q));
    EXPECT_EQ(ModeOf(q), 0700u);
    // A second call on a directory that already exists still succeeds.
    EXPECT_TRUE(EnsureQuarantineDir(q));

    std::string shell = dir.file("shell.php");
    WriteFile(shell, "<?php system($_GET['c']);");
    // The source is made executable so the check on the copy shows that the mode becomes 0600
    // rather than being carried over.
    chmod(shell.c_str(), 0755);
    ASSERT_TRUE(QuarantineCopy(q, shell));
    std::string hash = md5(std::string("<?php system($_GET['c']);"));
    std::string copy = q + "/" + hash;
    EXPECT_EQ(ReadFile(copy), "<?php system($_GET['c']);");
    EXPECT_EQ(ModeOf(copy), 0600u);

    // A second file with the same content reuses the copy; nothing else is left behind.
    std::string twin = dir.file("twin.php");
    WriteFile(twin, "<?php system($_GET['c']);");
    EXPECT_TRUE(QuarantineCopy(q, twin));
    EXPECT_EQ(EntriesIn(q), 1u);
}

TEST(Quarantine, DamagedCopyIsReplacedAndMissingFilesFail) {
    TempDir dir;
    std::string q = dir.file("Quarantine");
    ASSERT_TRUE(EnsureQuarantineDir(q));
    std::string shell = dir.file("shell.php");
    WriteFile(shell, "payload");
    std::string hash = md5(std::string("payload"));
    std::string copy = q + "/" + hash;
    // Wrong content under the right hash name: the copy must be rewritten, not trusted because of
    // its name.
    WriteFile(copy, "damaged");
    EXPECT_TRUE(QuarantineCopy(q, shell));
    EXPECT_EQ(ReadFile(copy), "payload");

    EXPECT_FALSE(QuarantineCopy(q, dir.file("missing.php")));
    EXPECT_FALSE(QuarantineCopy(dir.file("no-such-dir"), shell));
    // Fails while the parent "a" is missing.
    EXPECT_FALSE(EnsureQuarantineDir(dir.file("a/b")));
}
