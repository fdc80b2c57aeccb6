// The Nginx reader: blocks found by their braces wherever they stand, roots and aliases in
// location blocks, relative roots under the prefix, includes relative to the configuration's
// directory, and the errors that mean the configuration was not understood.
#include <gtest/gtest.h>

#include "discovery/config_readers.h"
#include "discovery_test_util.h"

using namespace discovery_test;

TEST(NginxConfig, ReadsNestedIndentedBlocksLocationsAndIncludes) {
    const std::string dir = Fixture("nginx");
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadNginxSetup({dir + "/nginx.conf", "/opt/nginx"}, found, error)) << error;
    EXPECT_EQ(Described(found.roots, dir), (std::vector<std::string>{
                                               "/srv/one <- nginx.conf:10",
                                               "/srv/shop <- nginx.conf:12",
                                               "/srv/static/files <- nginx.conf:14",
                                               "/srv/with { brace <- nginx.conf:16",
                                               "/opt/nginx/html/site-a <- sites/a.conf:3",
                                               "/srv/vhosts <- sites/a.conf:5",
                                               "/srv/relative <- relative.conf:3",
                                               // b.conf's server sets no root: the built-in one.
                                               "/opt/nginx/html <- sites/b.conf:1",
                                           }));
    EXPECT_EQ(found.hosts, (std::vector<std::string>{"one.example.com", "www.one.example.com", "braces.example.com",
                                                     "b.example.com", "rel.example.com"}));
}

TEST(NginxConfig, HttpRootAnywhereInTheBlockCoversServersWithoutOne) {
    TempDir tmp;
    WriteFile(tmp / "nginx.conf", "http {\n server { listen 80; }\n root /srv/http-level;\n}\n");
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadNginxSetup({tmp / "nginx.conf", "/opt/nginx"}, found, error)) << error;
    EXPECT_EQ(Described(found.roots, tmp.path()), (std::vector<std::string>{"/srv/http-level <- nginx.conf:3"}));
}

TEST(NginxConfig, ConfigurationsThatAreNotUnderstoodAreErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // the end of the message; empty when the file reads
    } cases[] = {
        {"unterminated-quote", "http {\n root \"/srv;\n}\n", "nginx.conf:2: unterminated quoted string"},
        {"stray-brace", "http { }\n}\n", "nginx.conf:2: unexpected '}'"},
        {"never-closed", "events {}\nhttp {\n server {\n", "nginx.conf:3: block never closed"},
        {"no-semicolon", "http { root /srv }\n", "nginx.conf:1: directive \"root\" has no ';'"},
        {"missing-include", "include none.conf;\n", "none.conf cannot be read"},
        {"self-include", "include nginx.conf;\n", "nginx.conf: includes itself"},
        {"empty-wildcard", "include none/*.conf;\nhttp { root /srv/x; }\n", ""},
        // The block an included file opens must end in that file.
        {"split-block", "http {\n include open.inc;\n}\n}\n", "open.inc:1: block never closed"},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        WriteFile(tmp / "nginx.conf", c.text);
        WriteFile(tmp / "open.inc", "server {\n");
        ConfigFindings found;
        std::string error;
        bool ok = ReadNginxSetup({tmp / "nginx.conf", tmp.path()}, found, error);
        EXPECT_EQ(ok, c.error.empty()) << c.name << ": " << error;
        EXPECT_TRUE(error.ends_with(c.error)) << c.name << ": " << error;
    }
}

// set (in the block or around it), map (its constant values) and $document_root are replaced
// in root and alias; a root starting with a variable nobody sets is unresolved, with its line.
TEST(NginxConfig, VariablesInRootsAndUnresolvedOnes) {
    TempDir tmp;
    WriteFile(tmp / "nginx.conf",
              "http {\n"
              " map $host $site { default /srv/main; shop.example.com /srv/shop; ~^x $host; }\n"
              " server {\n"
              "  set $base /srv/app;\n"
              "  root $base/public;\n"
              "  location /media { alias $document_root/media; }\n"
              "  location /s { root ${site}/web; }\n"
              " }\n"
              " server { root $undefined/www; location /a { alias /srv/$host/a; } }\n"
              " server { location /b { root $base/b; } }\n"
              "}\n");
    ConfigFindings found;
    std::string error;
    ASSERT_TRUE(ReadNginxSetup({tmp / "nginx.conf", "/opt/nginx"}, found, error)) << error;
    EXPECT_EQ(Described(found.roots, tmp.path()), (std::vector<std::string>{
                                                      "/srv/app/public <- nginx.conf:5",
                                                      "/srv/app/public/media <- nginx.conf:6",
                                                      "/srv/main/web <- nginx.conf:7",
                                                      "/srv/shop/web <- nginx.conf:7",
                                                      "/srv <- nginx.conf:9",
                                                      // That server sets no root of its own.
                                                      "/opt/nginx/html <- nginx.conf:10",
                                                  }));
    ASSERT_EQ(found.unresolved.size(), 2u);
    EXPECT_EQ(found.unresolved[0].value, "$undefined/www");
    EXPECT_EQ(found.unresolved[0].line, 9);
    EXPECT_EQ(found.unresolved[0].reason, "unknown variable $undefined");
    // set is local to its server block.
    EXPECT_EQ(found.unresolved[1].value, "$base/b");
    EXPECT_EQ(found.unresolved[1].line, 10);
}
