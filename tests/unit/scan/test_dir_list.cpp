// The walk below the scan roots: counts, links below a root walked at their target (once, and
// not at all when the target lies inside a root), directories that cannot be read counted and
// named, and depth limited by nothing but the kernel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <list>
#include <map>
#include <set>
#include <string>

#include "engine/dir_list.h"
#include "engine/exclusions.h"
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

Walked Walk(const std::list<std::string>& roots, const TreeWalkObserver& observer = {}) {
    Walked w;
    w.counts = CTreeWalk().Walk(
        roots,
        [&](int dirFd, const char* name, const std::string& path) {
            struct stat st;
            // The descriptor and the name name the same file as the full path.
            EXPECT_EQ(fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW), 0) << path;
            EXPECT_TRUE(w.files.insert(path).second) << "visited twice: " << path;
        },
        observer);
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

// A link below a root is what the server serves there: its target outside every root is walked
// under its real path, once however many links lead there, and the link path it is served by is
// reported beside it; a target inside a root adds nothing; loops and the kernel's trees are named.
TEST(TreeWalk, LinksBelowARootAreWalkedAtTheirTargetOnce) {
    ScanTempTree t;
    t.write("site/a/f.php", "1");
    t.write("outside/secret.php", "2");
    t.write("outside/sub/deep.php", "3");
    t.write("other/nested.php", "4");
    t.write("outside.php", "5");
    t.symlink(t.path("other"), "outside/more");      // a link inside a target leads on
    t.symlink(t.path("site"), "site/a/up");          // loops back to its own ancestor
    t.symlink(t.path("site/a"), "site/again");       // a second path to a directory inside
    t.symlink(t.path("outside"), "site/out");        // a directory outside every root
    t.symlink("../outside", "site/out2");            // the same directory, relative
    t.symlink(t.path("outside/sub"), "site/sub");    // a directory inside that one
    t.symlink(t.path("outside.php"), "site/o.php");  // a file outside every root
    t.symlink(t.path("none"), "site/dangling");
    t.symlink("/proc/self", "site/proc");
    std::map<std::string, NotScannedReason> skipped;
    std::map<std::string, std::string> served;
    TreeWalkObserver observer;
    observer.onSkipped = [&](const std::string& path, NotScannedReason reason) { skipped[path] = reason; };
    observer.onLinkFollowed = [&](const std::string& real, const std::string& by) { served[real] = by; };
    Walked w = Walk({t.path("site")}, observer);
    const std::string real = std::filesystem::canonical(t.root()).string();
    EXPECT_EQ(w.files, (std::set<std::string>{t.path("site/a/f.php"), real + "/outside/secret.php",
                                              real + "/outside/sub/deep.php", real + "/other/nested.php",
                                              real + "/outside.php"}));
    EXPECT_EQ(skipped, (std::map<std::string, NotScannedReason>{{t.path("site/a/up"), NotScannedReason::LinkLoop},
                                                                {t.path("site/proc"), NotScannedReason::LinkToSystem}}));
    EXPECT_EQ(served[real + "/outside.php"], t.path("site/o.php"));
    const std::string outsideBy = served[real + "/outside"];
    EXPECT_TRUE(outsideBy == t.path("site/out") || outsideBy == t.path("site/out2")) << outsideBy;
    EXPECT_EQ(served[real + "/other"], outsideBy + "/more");

    // The operator may name a link as a root: it is walked under the name given.
    t.symlink(t.path("outside"), "root-link");
    EXPECT_EQ(Walk({t.path("root-link")}).files.count(t.path("root-link/secret.php")), 1u);
}

// -x applies to the real path and to the served path of what lies behind a link.
TEST(TreeWalk, ExclusionsSeeBothPathsOfALinkedTree) {
    ScanTempTree t;
    t.write("shared/cache/c.php", "1");
    t.write("shared/keep.php", "2");
    t.write("shared/real-only/r.php", "3");
    t.mkdir("site");
    t.symlink(t.path("shared"), "site/uploads");
    const std::string real = std::filesystem::canonical(t.root()).string();
    g_exclusions = OperatorExclusions("", {"/**/site/uploads/cache", "real-only"});
    Walked w = Walk({t.path("site")});
    g_exclusions = PathExclusions();
    EXPECT_EQ(w.files, (std::set<std::string>{real + "/shared/keep.php"}));
    EXPECT_EQ(w.counts.excludedDirs, 2u);
}

TEST(TreeWalk, MissingRootsFilesAsRootsAndUnreadableDirectories) {
    ScanTempTree t;
    t.write("w/real.php", "x");
    t.write("w/locked/hidden.php", "y");
    t.write("w/open/seen.php", "z");
    ASSERT_EQ(chmod(t.path("w/locked").c_str(), 0), 0);
    std::vector<std::string> named;
    TreeWalkObserver observer;
    observer.onSkipped = [&](const std::string& path, NotScannedReason) { named.push_back(path); };
    Walked w = Walk({t.path("missing"), t.path("w/real.php"), t.path("w")}, observer);
    chmod(t.path("w/locked").c_str(), 0700);
    std::set<std::string> expected{t.path("w/real.php"), t.path("w/open/seen.php")};
    if (geteuid() == 0) {  // root reads the locked directory anyway
        expected.insert(t.path("w/locked/hidden.php"));
        EXPECT_EQ(w.counts.unreadable, 0u);
    } else {
        EXPECT_EQ(w.counts.unreadable, 1u);
        EXPECT_EQ(named, std::vector<std::string>{t.path("w/locked")});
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
