// The Apache reader: the file the server was started with under its server root, -C and -c
// directives, Include and IncludeOptional with wildcards and directories, DocumentRoot in every
// VirtualHost, Alias and AliasMatch, Define values, continuation lines.
#include <gtest/gtest.h>

#include "discovery/config_readers.h"
#include "discovery_test_util.h"

using namespace discovery_test;

TEST(ApacheConfig, ReadsEveryRootOfTheConfigurationTree) {
    const std::string dir = Fixture("apache");
    ApacheSetup setup;
    // serverRoot is where the relative confFile, and relative paths inside it, are resolved.
    setup.serverRoot = dir;
    setup.confFile = "conf/main.conf";
    setup.preDirectives = {"DocumentRoot /srv/before"};
    setup.postDirectives = {"Alias /late /srv/after"};
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadApacheSetup(setup, found, error)) << error;
    // Roots come in reading order, each with the file and line that set it; includes are read
    // where they stand, so their roots fall between those of the main file, and the relative
    // DocumentRoot in relative.conf resolves under the server root.
    EXPECT_EQ(Described(found.roots, dir), (std::vector<std::string>{
                                               "/srv/before <- -C:0",
                                               "/srv/main <- conf/main.conf:3",
                                               dir + "/htdocs <- conf.d/relative.conf:1",
                                               "/srv/deep <- sites-enabled/deep/deep.conf:2",
                                               "/srv/sites/site <- conf/main.conf:11",
                                               "/srv/docs dir <- conf/main.conf:12",
                                               "/srv/users <- conf/main.conf:13",
                                               "/srv/sites/site2 <- conf/main.conf:16",
                                               "/srv/cgi <- conf/main.conf:18",
                                               "/srv/after <- -c:0",
                                           }));
    // Host names are kept in the order they are read, with the port as written.
    EXPECT_EQ(found.hosts, (std::vector<std::string>{"main.example.com", "site.example.com:80", "www.site.example.com"}));
}

TEST(ApacheConfig, ServerRootDirectiveMovesLaterRelativePaths) {
    TempDir tmp;
    // ServerRoot changes midway, so "first" resolves under a, while the later Include and its
    // "second" resolve under b.
    WriteFile(tmp / "a/httpd.conf", "DocumentRoot first\nServerRoot \"" + tmp.path() + "/b\"\nInclude extra.conf\n");
    WriteFile(tmp / "b/extra.conf", "DocumentRoot second\n");
    ApacheSetup setup{tmp / "a", "httpd.conf", {}, {}, {}};
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadApacheSetup(setup, found, error)) << error;
    EXPECT_EQ(Described(found.roots, tmp.path()),
              (std::vector<std::string>{tmp / "a/first <- a/httpd.conf:1", tmp / "b/second <- b/extra.conf:1"}));
}

TEST(ApacheConfig, ConfigurationsThatCannotBeReadAreErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;
    } cases[] = {
        {"missing-include", "Include nowhere.conf\n", "nowhere.conf cannot be read"},
        {"optional-missing", "IncludeOptional nowhere.conf\nDocumentRoot /srv/x\n", ""},
        {"unterminated", "DocumentRoot \"/srv/x\n", "httpd.conf:1: unterminated quoted value"},
        {"self-include", "Include httpd.conf\n", "httpd.conf: includes itself"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        WriteFile(tmp / "httpd.conf", c.text);
        ApacheSetup setup{tmp.path(), "httpd.conf", {}, {}, {}};
        ConfigFindings found;
        std::string error;
        // Reading succeeds exactly when no error is expected; ends_with an empty string always
        // holds, so the successful case checks nothing more.
        EXPECT_EQ(ReadApacheSetup(setup, found, error), c.error.empty()) << c.name << ": " << error;
        EXPECT_TRUE(error.ends_with(c.error)) << c.name << ": " << error;
    }
    // A main file that cannot be opened fails with its path and the system's error text.
    ApacheSetup missing{"/nonexistent-root", "httpd.conf", {}, {}, {}};
    ConfigFindings found;
    std::string error;
    EXPECT_FALSE(ReadApacheSetup(missing, found, error));
    EXPECT_EQ(error, "/nonexistent-root/httpd.conf: No such file or directory");
}

// A macro's body is read at each Use with its parameters replaced (the longer name first), and
// the roots carry the Use line; UserDir gives each user's folder that exists, less the users it
// disables; what cannot be resolved is listed with its place.
TEST(ApacheConfig, MacrosUserDirsAndUnresolvedRoots) {
    TempDir tmp;
    WriteFile(tmp / "home/alice/public_html/index.php", "");
    WriteFile(tmp / "home/bob/public_html/index.php", "");
    WriteFile(tmp / "home/carol/notes.txt", "");
    // Each passwd line gives a user's home directory; root's home has public_html but root is
    // disabled, and carol's home has none.
    WriteFile(tmp / "passwd", "root:x:0:0:root:" + tmp.path() + "/home/root:/bin/sh\n"
                              "alice:x:1000:1000::" + tmp.path() + "/home/alice:/bin/sh\n"
                              "bob:x:1001:1001::" + tmp.path() + "/home/bob:/bin/sh\n"
                              "carol:x:1002:1002::" + tmp.path() + "/home/carol:/bin/sh\n");
    WriteFile(tmp / "home/root/public_html/x.php", "");
    // $dir is a prefix of $dirname; replacing the longer name first keeps $dirname from becoming
    // /srv/shopname.
    WriteFile(tmp / "httpd.conf",
              "<Macro VHost $name $dir $dirname>\n"
              "  <VirtualHost *:80>\n"
              "    ServerName $name\n"
              "    DocumentRoot $dir/public\n"
              "    Alias /old $dirname\n"
              "  </VirtualHost>\n"
              "</Macro>\n"
              "Use VHost shop.example.com /srv/shop /srv/old-shop\n"
              "use vhost blog.example.com /srv/blog /srv/old-blog\n"
              "UserDir public_html\n"
              "UserDir disabled root bob\n"
              "DocumentRoot ${UNDEFINED}/www\n"
              "Use Missing /srv/none\n");
    ApacheSetup setup;
    setup.serverRoot = tmp.path();
    setup.confFile = "httpd.conf";
    setup.passwdFile = tmp / "passwd";
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadApacheSetup(setup, found, error)) << error;
    // Each macro use gives its two roots at the Use line; the lowercase "use vhost" line still
    // finds the macro, and only alice keeps a user root, since bob is disabled too.
    EXPECT_EQ(Described(found.roots, tmp.path()), (std::vector<std::string>{
                                                      "/srv/shop/public <- httpd.conf:8",
                                                      "/srv/old-shop <- httpd.conf:8",
                                                      "/srv/blog/public <- httpd.conf:9",
                                                      "/srv/old-blog <- httpd.conf:9",
                                                      tmp.path() + "/home/alice/public_html <- httpd.conf:10",
                                                  }));
    EXPECT_EQ(found.hosts, (std::vector<std::string>{"shop.example.com", "blog.example.com"}));
    // The two unresolved values keep their raw text, line and reason, and add no root.
    ASSERT_EQ(found.unresolved.size(), 2u);
    EXPECT_EQ(found.unresolved[0].value, "${UNDEFINED}/www");
    EXPECT_EQ(found.unresolved[0].line, 12);
    EXPECT_EQ(found.unresolved[0].reason, "unknown variable ${UNDEFINED}");
    EXPECT_EQ(found.unresolved[1].value, "Use Missing /srv/none");
    EXPECT_EQ(found.unresolved[1].reason, "macro Missing is not defined");
}
