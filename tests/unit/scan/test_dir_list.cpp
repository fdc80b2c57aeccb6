// The directory walk: breadth-first order with the roots first, counts, links followed once,
// and loops through links ended without losing any directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <string>

#include "engine/dir_list.h"
#include "engine/xdir.h"
#include "scan_fixture.h"

namespace {
std::list<std::string> Walk(const std::list<std::string>& roots, CDirListEx& dirs) {
    dirs.InitDirList(roots);
    dirs.ScanDirs();
    return dirs.GetDirList();
}
}  // namespace

TEST(DirList, BreadthFirstRootsFirstWithCounts) {
    ScanTempTree t;
    t.write("a/x.php", "1");
    t.write("a/deep/y.php", "2");
    t.write("b/z.php", "3");
    t.write("top.php", "4");
    CDirListEx dirs;
    std::list<std::string> got = Walk({t.root()}, dirs);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got.front(), t.root());
    // Both first-level directories come before the second-level one.
    auto pos = [&](const std::string& rel) { return std::distance(got.begin(), std::find(got.begin(), got.end(), t.path(rel))); };
    EXPECT_LT(pos("a"), pos("a/deep"));
    EXPECT_LT(pos("b"), pos("a/deep"));
    EXPECT_EQ(dirs.GetFileCount(), 4u);
    EXPECT_EQ(dirs.GetDirCount(), 3u);
}

TEST(DirList, LinkLoopsEndAndEveryDirectoryIsListedOnce) {
    ScanTempTree t;
    t.write("site/a/f.php", "1");
    t.symlink(t.path("site"), "site/a/up");    // points to its own ancestor
    t.symlink(t.path("site/a"), "site/again");  // second path to a directory already seen
    t.write("other/g.php", "2");
    t.symlink(t.path("other"), "site/other");   // reachable only through the link
    CDirListEx dirs;
    std::list<std::string> got = Walk({t.path("site")}, dirs);
    // "a" is listed under whichever of its two paths the listing returned first.
    auto has = [&](const std::string& rel) { return std::find(got.begin(), got.end(), t.path(rel)) != got.end(); };
    EXPECT_EQ(got.size(), 3u);
    EXPECT_TRUE(has("site") && has("site/other"));
    EXPECT_NE(has("site/a"), has("site/again"));
    EXPECT_EQ(dirs.GetFileCount(), 2u);
    EXPECT_EQ(dirs.GetDirCount(), 2u);
}

TEST(DirList, MissingRootAndLinksToFiles) {
    ScanTempTree t;
    t.write("w/real.php", "x");
    t.symlink(t.path("w/real.php"), "w/link.php");
    t.symlink(t.path("w/none.php"), "w/dangling.php");
    CDirListEx dirs;
    Walk({t.path("missing"), t.path("w")}, dirs);
    EXPECT_EQ(dirs.GetFileCount(), 2u);  // the link to a file counts, the dangling one not
    EXPECT_EQ(dirs.GetDirCount(), 0u);
}

TEST(DirList, RootGivenTwiceIsWalkedOnceButListedTwice) {
    ScanTempTree t;
    t.write("w/a.php", "x");
    CDirListEx dirs;
    std::list<std::string> got = Walk({t.path("w"), t.path("w")}, dirs);
    EXPECT_EQ(got, (std::list<std::string>{t.path("w"), t.path("w")}));
    EXPECT_EQ(dirs.GetFileCount(), 1u);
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
