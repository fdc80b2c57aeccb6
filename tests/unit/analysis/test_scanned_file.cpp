// Reading a file below the roots as the walk reaches it: a directory swapped for a link after
// the path was named is not followed out of the root.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "analysis/scanned_file.h"
#include "support/test_tempdir.h"

namespace {
// Roots are process-wide: each test sets its own and leaves none behind.
struct ConfinedTo {
    explicit ConfinedTo(std::vector<std::string> roots) { CScannedFile::ConfineToRoots(std::move(roots)); }
    ~ConfinedTo() { CScannedFile::ConfineToRoots({}); }
};

std::string Read(const std::string& path) {
    CScannedFile f;
    std::string content;
    if (!f.Open(path.c_str()) || !f.ReadAll(content, 1 << 20)) return "(refused)";
    return content;
}
}  // namespace

TEST(ScannedFile, BelowTheRootsNoLinkIsFollowed) {
    TempDir dir;
    const std::string root = dir.file("www"), secret = dir.file("secret");
    std::filesystem::create_directories(root + "/up/deeper");
    std::filesystem::create_directories(secret);
    std::ofstream(root + "/up/deeper/page.php") << "page";
    std::ofstream(secret + "/page.php") << "root only";
    std::ofstream(dir.file("single.php")) << "single";
    // The operator may name a root through a link; below it, links are the web owner's.
    std::filesystem::create_directory_symlink(root, dir.file("current"));
    std::filesystem::rename(root + "/up/deeper", root + "/up/away");
    std::filesystem::create_directory_symlink(secret, root + "/up/deeper");

    ConfinedTo confined({root, dir.file("current/"), dir.file("single.php")});
    struct Case {
        std::string path, content;
    } cases[] = {
        {root + "/up/away/page.php", "page"},
        {dir.file("current/up/away/page.php"), "page"},
        {dir.file("single.php"), "single"},
        {root + "/up/deeper/page.php", "(refused)"},
        {root + "/up/../../secret/page.php", "(refused)"},
        {secret + "/page.php", "root only"},  // below no root: no event names it
        {root + "/up/away/./page.php", "page"},
    };
    for (const Case& c : cases) EXPECT_EQ(Read(c.path), c.content) << c.path;
}
