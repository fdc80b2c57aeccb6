// Glob matching of exclusions against full paths.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/exclusions.h"

TEST(Exclusions, GlobsMatchFullPaths) {
    struct Case {
        const char* glob;
        const char* path;
        bool match;
    } cases[] = {
        {"/www/cache", "/www/cache", true},
        {"/www/cache", "/www/cache2", false},
        {"/www/*.log", "/www/a.log", true},
        {"/www/*.log", "/www/sub/a.log", false},  // '*' stays within a name
        {"/www/**.log", "/www/sub/a.log", true},
        {"/www/**/a.log", "/www/a.log", true},  // "/**/" also stands for one '/'
        {"/www/**/a.log", "/www/x/y/a.log", true},
        {"/www/?.php", "/www/a.php", true},
        {"/www/?.php", "/www/ab.php", false},
        {"/www?a.php", "/www/a.php", false},  // '?' never matches '/'
        {"/www/\\*.php", "/www/*.php", true},
        {"/www/\\*.php", "/www/a.php", false},
        {"**/node_modules", "/srv/app/node_modules", true},
        {"/www/*/up/*", "/www/site/up/x.php", true},
        {"/www/*/up/*", "/www/site/up/d/x.php", false},
        {"/www/***/a.log", "/www/a.log", true},
        {"/www/**a/**/b", "/www/xa/y/b", true},
        {"/www/**a/**/b", "/www/xa/b", true},
        {"/www/**a/**/b", "/www/x/b", false},
        {"**/a/**/a/**/b", "/a/a/b", true},
        {"**/a/**/a/**/b", "/a/x/b", false},
        {"/www/\\", "/www/\\", true},  // a trailing backslash is itself
    };
    for (const Case& c : cases) EXPECT_EQ(GlobMatch(c.glob, c.path), c.match) << c.glob << " " << c.path;
}

// A deep tree made by a hostile owner against a glob with several "**": a backtracking matcher
// takes minutes here, so the match must not depend on how the stars can be placed.
TEST(Exclusions, SeveralDoubleStarsOnADeepPathDoNotBacktrack) {
    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "/a";
    const std::string glob = "**/a/**/a/**/a/**/a/**/b";
    // A detached thread, so a match that never ends fails the test instead of holding it.
    std::packaged_task<bool()> task([deep, glob] { return GlobMatch(glob, deep + "/c") || !GlobMatch(glob, deep + "/b"); });
    std::future<bool> match = task.get_future();
    std::thread(std::move(task)).detach();
    ASSERT_EQ(match.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the match backtracks";
    EXPECT_FALSE(match.get());
}

TEST(Exclusions, RelativeGlobsMatchAtAnyDepthAndDirectoriesCoverTheirTrees) {
    PathExclusions ex;
    ex.AddList(" *.inc ; vendor/ ;; /www/tmp/** ");
    EXPECT_EQ(ex.Globs(), (std::vector<std::string>{"**/*.inc", "**/vendor", "/www/tmp/**"}));
    EXPECT_TRUE(ex.ExcludesFile("/www/x/tpl.inc"));
    EXPECT_FALSE(ex.ExcludesFile("/www/x/tpl.incl"));
    EXPECT_TRUE(ex.ExcludesDir("/www/lib/vendor"));
    EXPECT_FALSE(ex.ExcludesDir("/www/lib/vendors"));
    EXPECT_TRUE(ex.ExcludesDir("/www/tmp"));  // everything below it is excluded: it is not entered
    EXPECT_FALSE(ex.ExcludesFile("/www/tmp"));
    EXPECT_FALSE(PathExclusions().ExcludesDir("/www"));
}

// A file met by an event is left out when the walk from its root would not have reached it;
// directories above the root do not count, as the walk never meets them.
TEST(Exclusions, FilesBelowARootAsTheWalkWouldMeetThem) {
    PathExclusions ex = OperatorExclusions("vendor; *.inc", {"cache", "/srv/www/tmp/**"});
    struct Case {
        const char* root;
        const char* path;
        bool excluded;
    };
    const std::vector<Case> cases = {
        {"/srv/www", "/srv/www/index.php", false},
        {"/srv/www", "/srv/www/tpl.inc", true},
        {"/srv/www", "/srv/www/cache/shell.php", true},
        {"/srv/www", "/srv/www/lib/vendor/a/b/shell.php", true},
        {"/srv/www", "/srv/www/tmp/up/shell.php", true},
        {"/srv/www", "/srv/www/vendorx/shell.php", false},
        {"/srv/cache/www", "/srv/cache/www/shell.php", false},  // above the root
        {"/srv/cache/www/", "/srv/cache/www/cache/shell.php", true},
        {"/", "/vendor/shell.php", true},
        {"/", "/srv/shell.php", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ex.ExcludesBelowRoot(c.root, c.path), c.excluded) << c.root << " " << c.path;
    EXPECT_FALSE(PathExclusions().ExcludesBelowRoot("/srv/www", "/srv/www/cache/shell.php"));
}
