// The Apache configuration reader: which directive lines count, and the directory walk.
#include <gtest/gtest.h>

#include <unistd.h>

#include "discovery/web_server_detector.h"
#include "discovery_test_util.h"

using namespace discovery_test;
using Info = CWebServerDectector::WebConfigInfo;

TEST(ApacheConfig, ReadsOnlyExactTwoWordDirectives) {
    CWebServerDectector detector;
    Info info;
    ASSERT_TRUE(detector.ReadApacheConfig(Fixture("apache/directives.conf").c_str(), info));

    // Relative roots take the server root in force; quoted values lose their quotes; lines with
    // a blank in the value, a trailing comment, a comment sign or another letter case are
    // ignored; the last line counts without a line end.
    EXPECT_EQ(ToVector(info.webList),
              (std::vector<std::string>{"before-server-root", "/srv/apache/htdocs", "/var/www/quoted",
                                        "/var/www/tabbed", "/var/www/vhost", "/var/www/last-line"}));
    EXPECT_EQ(ToVector(info.hostList),
              (std::vector<std::string>{"www.example.com", "shop.example.com:8080", "vhost.example.org"}));
}

TEST(ApacheConfig, UnreadableFileAddsNothing) {
    CWebServerDectector detector;
    Info info;
    EXPECT_FALSE(detector.ReadApacheConfig(Fixture("apache/no-such.conf").c_str(), info));
    EXPECT_TRUE(info.webList.IsEmpty());
    EXPECT_TRUE(info.hostList.IsEmpty());
}

TEST(ApacheConfig, SplitsLinesIntoWords) {
    struct Case {
        std::string line;
        std::vector<std::string> words;
    } cases[] = {
        {"  DocumentRoot\t \"/var/www\"  \r\n", {"DocumentRoot", "\"/var/www\""}},
        {"a  b", {"a", "b"}},
        {" \t\r\n", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        CXStringList words;
        EXPECT_EQ(CWebServerDectector::buildApacheValueList(c.line, words), !c.words.empty()) << c.line;
        EXPECT_EQ(ToVector(words), c.words) << c.line;
    }

    // Past 64 parts the last one holds the rest of the line.
    std::string line;
    for (int i = 0; i < 70; ++i) line += "w" + std::to_string(i) + " ";
    CXStringList words;
    CWebServerDectector::buildApacheValueList(line, words);
    ASSERT_EQ(words.GetCount(), 64u);
    EXPECT_EQ(words.items().back(), "w63 w64 w65 w66 w67 w68 w69");
}

TEST(ApacheConfig, FixPathStringRemovesOneQuoteAtEachEnd) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\"/var/www\"", "/var/www"}, {"\"/var/www", "/var/www"}, {"/var/www\"", "/var/www"},
        {"\"", ""}, {"\"\"x\"\"", "\"x\""}, {"/plain", "/plain"},
    };
    for (const Case& c : cases) {
        CXString s = c.in;
        CWebServerDectector::fixPathString(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST(ApacheConfig, DeepReadVisitsEveryConfNamedFile) {
    CWebServerDectector detector;
    Info info;
    ASSERT_TRUE(detector.ReadApacheConfigDeep(Fixture("apache/tree").c_str(), info));
    // ssl.conf.rpmsave counts (its name contains ".conf"), notes.txt does not; an empty
    // subdirectory does not end the walk.
    EXPECT_EQ(Sorted(info.webList), (std::vector<std::string>{"/var/www/deep", "/var/www/main",
                                                              "/var/www/rpmsave", "/var/www/site"}));
    EXPECT_EQ(Sorted(info.hostList), (std::vector<std::string>{"main.example.com", "site.example.com"}));
}

TEST(ApacheConfig, DeepReadStopsSymlinkLoopsAndFollowsOtherLinks) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    WriteFile(tmp / "conf/top.conf", "DocumentRoot /srv/top\n");
    WriteFile(tmp / "conf/sub/sub.conf", "DocumentRoot /srv/sub\n");
    WriteFile(tmp / "elsewhere/linked.conf", "DocumentRoot /srv/linked\n");
    ASSERT_EQ(symlink(".", (tmp / "conf/self").c_str()), 0);
    ASSERT_EQ(symlink("..", (tmp / "conf/sub/up").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "conf/outside").c_str()), 0);

    CWebServerDectector detector;
    Info info;
    ASSERT_TRUE(detector.ReadApacheConfigDeep((tmp / "conf").c_str(), info));
    EXPECT_EQ(Sorted(info.webList), (std::vector<std::string>{"/srv/linked", "/srv/sub", "/srv/top"}));
}

TEST(ApacheConfig, DeepReadOfMissingOrEmptyDirectoryFails) {
    TempDir tmp;
    CWebServerDectector detector;
    Info info;
    EXPECT_FALSE(detector.ReadApacheConfigDeep((tmp / "missing").c_str(), info));
    EXPECT_FALSE(detector.ReadApacheConfigDeep(tmp.path().c_str(), info));
}
