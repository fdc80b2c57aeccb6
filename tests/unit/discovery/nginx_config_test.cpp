// The Nginx configuration reader: include lines, server blocks, roots and names, size limits.
#include <gtest/gtest.h>

#include "discovery/web_server_detector.h"
#include "discovery_test_util.h"

using namespace discovery_test;
using Info = CWebServerDectector::WebConfigInfo;

namespace {
CWebServerDectector DetectorWithConfD(const std::string& confD) {
    DiscoveryPaths paths;
    paths.nginxConfD = confD;
    return CWebServerDectector(paths);
}
}  // namespace

TEST(NginxConfig, ReadsIncludedFilesAndDirectories) {
    // The fixed conf.d directory is read after the included ones; when an include pattern
    // names the same directory, its blocks are found twice.
    struct Case {
        std::string confD;
        int confdCopies;
    } cases[] = {{Fixture("nginx/conf.d/"), 2}, {Fixture("nginx/no-such-dir/"), 1}};

    for (const Case& c : cases) {
        CWebServerDectector detector = DetectorWithConfD(c.confD);
        Info info;
        ASSERT_TRUE(detector.ReadNginxConfigDir(Fixture("nginx/nginx.conf").c_str(), info));

        // Not found: the main file's own block, a root inside a block after its first absolute
        // root, the block swallowed by an indented '}', a subdirectory, a file of 18 bytes.
        std::vector<std::string> roots = {"/srv/nginx/one", "/srv/nginx/two", "/srv/nginx/later",
                                          "/srv/nginx/indented"};
        std::vector<std::string> hosts = {"one.example.com", "www.one.example.com",
                                          "indented.example.com", "swallowed.example.com"};
        for (int i = 0; i < c.confdCopies; ++i) {
            roots.push_back("/srv/nginx/confd");
            hosts.push_back("confd.example.com");
        }
        EXPECT_EQ(Sorted(info.webList), Sorted(roots)) << c.confD;
        EXPECT_EQ(Sorted(info.hostList), Sorted(hosts)) << c.confD;
    }
}

TEST(NginxConfig, IncludeLineEndingInCarriageReturnIsNotFollowed) {
    TempDir tmp;
    WriteFile(tmp / "nginx.conf", "http {\r\n    include crlf.conf;\r\n    include lf.conf;\n}\r\n");
    WriteFile(tmp / "crlf.conf", "server {\n    root /srv/crlf;\n}\n");
    WriteFile(tmp / "lf.conf", "server {\n    root /srv/lf;\n}\n");

    CWebServerDectector detector = DetectorWithConfD(tmp / "none/");
    Info info;
    ASSERT_TRUE(detector.ReadNginxConfigDir((tmp / "nginx.conf").c_str(), info));
    EXPECT_EQ(ToVector(info.webList), (std::vector<std::string>{"/srv/lf"}));
}

TEST(NginxConfig, SizeLimits) {
    const std::string block21 = "server{\nroot /abc;\n}\n";  // 21 bytes
    const std::string block20 = "server{\nroot /ab;\n}\n";   // 20 bytes
    auto padded = [&](size_t total) {
        std::string s = block21;
        s += std::string(total - s.size() - 1, '#') + "\n";
        return s;
    };
    struct Case {
        std::string name;
        std::string content;
        bool read;
    } cases[] = {
        {"twenty-one", block21, true},
        {"twenty", block20, false},
        {"one-mib", padded(1048576), true},
        {"over-one-mib", padded(1048577), false},
    };

    TempDir tmp;
    CWebServerDectector detector = DetectorWithConfD(tmp / "none/");
    for (const Case& c : cases) {
        WriteFile(tmp / c.name, c.content);
        Info info;
        EXPECT_EQ(detector.ReadNginxConfig((tmp / c.name).c_str(), info), c.read) << c.name;
        EXPECT_EQ(info.webList.GetCount(), c.read ? 1u : 0u) << c.name;
    }
    Info info;
    EXPECT_FALSE(detector.ReadNginxConfig((tmp / "missing").c_str(), info));
    EXPECT_FALSE(detector.ReadNginxConfigDir((tmp / "twenty").c_str(), info));
}

TEST(NginxConfig, ServerSectionRootsAndNames) {
    struct Case {
        std::string block;
        std::vector<std::string> roots, hosts;
    } cases[] = {
        // Blanks before the ';' stay part of the root.
        {"server {\n root /srv/a ;\n}", {"/srv/a "}, {}},
        // A relative root does not count; the next absolute one does, and only the first.
        {"server {\n root html;\n root /srv/b;\n root /srv/c;\n}", {"/srv/b"}, {}},
        // The line that gives the root is not searched for names.
        {"server {\n root /srv/d; server_name d.example.com;\n server_name e.example.com;\n}",
         {"/srv/d"}, {"e.example.com"}},
        {"server {\n server_name _ localhost;\n}", {}, {}},
        {"server {\n\tserver_name\ta.example.com  b.example.com;\n}", {}, {"a.example.com", "b.example.com"}},
        // At most eight words: the eighth holds the rest.
        {"server {\n server_name h1.x h2.x h3.x h4.x h5.x h6.x h7.x h8.x h9.x;\n}", {},
         {"h1.x", "h2.x", "h3.x", "h4.x", "h5.x", "h6.x", "h7.x", "h8.x h9.x"}},
    };
    for (const Case& c : cases) {
        Info info = CWebServerDectector::GetPathFromNgixServerSection(c.block);
        EXPECT_EQ(ToVector(info.webList), c.roots) << c.block;
        EXPECT_EQ(ToVector(info.hostList), c.hosts) << c.block;
    }
}

TEST(NginxConfig, ConfigDirOfIncludePattern) {
    struct Case {
        std::string line, dir;
    } cases[] = {
        {"include /etc/nginx/conf.d/*.conf;", "/etc/nginx/conf.d"},
        {"    include   sites-enabled/*;", "sites-enabled"},
        {"include *.conf;", ""},
        {"include /*.conf;", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(CWebServerDectector::GetConfigDir(c.line), c.dir) << c.line;

    EXPECT_TRUE(CWebServerDectector::IsPathRelative("sites/"));
    EXPECT_TRUE(CWebServerDectector::IsPathRelative(""));
    EXPECT_FALSE(CWebServerDectector::IsPathRelative("/etc/nginx"));
}
