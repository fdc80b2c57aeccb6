// Glob matching of exclusions against full paths.
#include <gtest/gtest.h>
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
    };
    for (const Case& c : cases) EXPECT_EQ(GlobMatch(c.glob, c.path), c.match) << c.glob << " " << c.path;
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
