// De-duplication of the root and host lists, the path check and the host-name test.
#include <gtest/gtest.h>

#include "discovery/web_server_detector.h"
#include "discovery_test_util.h"

using namespace discovery_test;

TEST(UniquePathList, DropsDuplicatesAndTextualPrefixesInDescendingOrder) {
    struct Case {
        std::vector<std::string> in, out;
    } cases[] = {
        {{"b.example.com", "a.example.com", "b.example.com"}, {"b.example.com", "a.example.com"}},
        {{"/var/www/site", "/var/www", "/srv/web"}, {"/var/www", "/srv/web"}},
        // Textual: a sibling whose name extends another entry is dropped too.
        {{"/var/www2", "/var/www"}, {"/var/www"}},
        {{"/var/www/", "/var/www"}, {"/var/www"}},
        {{"/a", "", "/b"}, {""}},
        {{}, {}},
        // Covered entries between a kept prefix and the next kept entry; repeats of each.
        {{"/b/c", "/a/b", "/ab", "/b", "/a", "/a/b", "/b", "/c", "/a"}, {"/c", "/b", "/a"}},
        {{"/y10", "/y1", "/y2", "/y10", "/y2", "/y1x", "/y20"}, {"/y2", "/y1"}},
    };
    // Output is in descending order. An entry is dropped when a kept entry is a textual prefix of
    // it, so /var/www2 goes with /var/www; an empty entry, a prefix of everything, leaves only
    // itself. In the /y case, /y10 and /y1x fall under /y1 and /y20 under /y2.
    for (const Case& c : cases) {
        CXStringList in;
        for (const std::string& s : c.in) in.AddTail(s.c_str());
        EXPECT_EQ(ToVector(CWebServerDectector::UniquePathList(in)), c.out);
    }
}

TEST(CheckPath, RemovesOneTrailingSlashAndTestsForADirectory) {
    TempDir tmp;
    WriteFile(tmp / "file", "x");
    struct Case {
        std::string in, out;
        BOOL exists;
    } cases[] = {
        {"", "", FALSE},
        {tmp.path() + "/", tmp.path(), TRUE},
        {tmp.path() + "//", tmp.path() + "/", TRUE},
        {tmp / "missing/", tmp / "missing", FALSE},
        {tmp / "file", tmp / "file", FALSE},
    };
    for (const Case& c : cases) {
        CXString path = c.in;
        // Only one trailing slash is removed and the path is changed in place; TRUE needs an
        // existing directory, so a regular file gives FALSE.
        EXPECT_EQ(CWebServerDectector::CheckPath(path), c.exists) << c.in;
        EXPECT_EQ(path, c.out);
    }
}

TEST(IsValidHost, NeedsADot) {
    // A host needs a dot and may carry a port, while localhost, _ and the empty name are refused.
    EXPECT_TRUE(CWebServerDectector::IsValidHost("example.com"));
    EXPECT_TRUE(CWebServerDectector::IsValidHost("shop.example.com:8080"));
    EXPECT_FALSE(CWebServerDectector::IsValidHost("localhost"));
    EXPECT_FALSE(CWebServerDectector::IsValidHost("_"));
    EXPECT_FALSE(CWebServerDectector::IsValidHost(""));
}
