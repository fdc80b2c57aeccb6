// The walk below the scan roots: counts, links never followed below a root (a target inside
// a root is still reached once, through the root), directories that cannot be read counted,
// and depth limited by nothing but the kernel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <set>
#include <string>

#include "engine/dir_list.h"
#include "engine/tree_walk.h"
#include "engine/xdir.h"
#include "scan_fixture.h"
#include "support/deep_tree.h"

namespace {
// Every file the walk hands over, by full path, with the walk's counts.
struct Walked {
    std::set<std::string> files;
    TreeWalkCounts counts;
};

Walked Walk(const std::list<std::string>& roots) {
    Walked w;
    w.counts = CTreeWalk().Walk(roots, [&](int dirFd, const char* name, const std::string& path) {
        struct stat st;
        // The descriptor and the name name the same file as the full path.
        EXPECT_EQ(fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW), 0) << path;
        EXPECT_TRUE(w.files.insert(path).second) << "visited twice: " << path;
    });
    return w;
}
}  // namespace

TEST(TreeWalk, CountsFilesAndDirectoriesBelowTheRoots) {
    ScanTempTree t;
    t.write("a/x.php", "1");
    t.write("a/deep/y.php", "2");
    t.write("b/z.php", "3");
    t.write("top.php", "4");
    Walked w = Walk({t.root()});
    EXPECT_EQ(w.files, (std::set<std::string>{t.path("a/x.php"), t.path("a/deep/y.php"), t.path("b/z.php"), t.path("top.php")}));
    EXPECT_EQ(w.counts.files, 4u);
    EXPECT_EQ(w.counts.dirs, 3u);
    EXPECT_EQ(w.counts.unreadable, 0u);

    CDirListEx dirs;
    dirs.InitDirList({t.root(), t.path("a")});  // a root inside another is walked once
    dirs.ScanDirs();
    EXPECT_EQ(dirs.GetFileCount(), 4u);
    EXPECT_EQ(dirs.GetDirCount(), 3u);
}

// A link swapped in below a root must not carry the scan (and later the cleaning) out of it:
// a link to a directory outside every root is not followed; a link whose target lies inside
// a root adds nothing, the target being walked once through the root itself.
TEST(TreeWalk, LinksBelowARootAreNeverFollowed) {
    ScanTempTree t;
    t.write("site/a/f.php", "1");
    t.write("outside/secret.php", "2");
    t.write("outside.php", "3");
    t.symlink(t.path("site"), "site/a/up");          // loops back to its own ancestor
    t.symlink(t.path("site/a"), "site/again");       // a second path to a directory inside
    t.symlink(t.path("outside"), "site/out");        // a directory outside every root
    t.symlink(t.path("outside.php"), "site/o.php");  // a file outside every root
    t.symlink(t.path("none"), "site/dangling");
    Walked w = Walk({t.path("site")});
    EXPECT_EQ(w.files, (std::set<std::string>{t.path("site/a/f.php")}));
    EXPECT_EQ(w.counts.dirs, 1u);
    EXPECT_EQ(w.counts.linksSkipped, 5u);

    // The operator may name a link as a root: that one is followed.
    t.symlink(t.path("outside"), "root-link");
    EXPECT_EQ(Walk({t.path("root-link")}).files, (std::set<std::string>{t.path("root-link/secret.php")}));
}

TEST(TreeWalk, MissingRootsFilesAsRootsAndUnreadableDirectories) {
    ScanTempTree t;
    t.write("w/real.php", "x");
    t.write("w/locked/hidden.php", "y");
    t.write("w/open/seen.php", "z");
    ASSERT_EQ(chmod(t.path("w/locked").c_str(), 0), 0);
    Walked w = Walk({t.path("missing"), t.path("w/real.php"), t.path("w")});
    chmod(t.path("w/locked").c_str(), 0700);
    std::set<std::string> expected{t.path("w/real.php"), t.path("w/open/seen.php")};
    if (geteuid() == 0) {  // root reads the locked directory anyway
        expected.insert(t.path("w/locked/hidden.php"));
        EXPECT_EQ(w.counts.unreadable, 0u);
    } else {
        EXPECT_EQ(w.counts.unreadable, 1u);
    }
    EXPECT_EQ(w.files, expected);
}

// 2,500 levels: a path past what one system call accepts, walked with a bounded number of
// descriptors (the program's end-to-end test goes to 5,000).
TEST(TreeWalk, DepthIsNotLimitedByPathLength) {
    ScanTempTree t;
    std::string rel = MakeDeepChain(t.root(), "deep", 2500, "shell.php", "");
    Walked w = Walk({t.root()});
    RemoveDeepChain(t.root(), "deep", "shell.php");
    EXPECT_GT(rel.size(), 5000u);
    EXPECT_EQ(w.files, (std::set<std::string>{t.path(rel)}));
    EXPECT_EQ(w.counts.dirs, 2501u);
    EXPECT_EQ(w.counts.unreadable, 0u);
}

TEST(XDir, EnumSkipsDotsAndStopsWhenTold) {
    ScanTempTree t;
    t.write("d/1", "");
    t.write("d/2", "");
    t.write("d/3", "");
    CXDir dir;
    ASSERT_TRUE(dir.Open(t.path("d").c_str()));
    int seen = 0;
    auto countAll = [](void* p, const char* full, const char* name) -> BOOL {
        ++*static_cast<int*>(p);
        return std::string(full).find("/d/") != std::string::npos && name[0] != '.';
    };
    EXPECT_EQ(dir.Enum(countAll, &seen), 3);
    EXPECT_EQ(seen, 3);
    auto stopAtFirst = [](void*, const char*, const char*) -> BOOL { return FALSE; };
    EXPECT_EQ(dir.Enum(stopAtFirst, nullptr), 0);
    CXDir missing;
    EXPECT_FALSE(missing.Open(t.path("nope").c_str()));
}
