// The process scan, the way each server's configuration is located from its command line,
// environment and program, the whole detection run on a process table built in a temporary
// directory, and the de-duplication of roots.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "discovery/process_scan.h"
#include "discovery/server_setups.h"
#include "discovery/web_server_detector.h"
#include "discovery_test_util.h"

using namespace discovery_test;
using Detector = CWebServerDectector;

namespace {
// A fake process table: one directory per process with status, cmdline, environ, and the exe
// and cwd links.
class FakeProc {
public:
    // The root directory exists even when no process is added, so an empty table differs from the
    // missing root tried in NoServerProcessMeansNoDetection.
    explicit FakeProc(const TempDir& tmp) : m_root(tmp / "proc") { std::filesystem::create_directories(m_root); }
    const std::string& root() const { return m_root; }

    // Each call makes one directory named by the pid. cmdline and environ are written byte for
    // byte, so callers pass either NUL-separated text built by Argv or one space-joined title. The
    // status file carries a Name line.
    void Add(int pid, const std::string& name, const std::string& cmdline, const std::string& cwd = "/",
             const std::string& environ = "", const std::string& exe = "") {
        std::string dir = m_root + "/" + std::to_string(pid);
        WriteFile(dir + "/status", "Name:\t" + name + "\nUmask:\t0022\n");
        WriteFile(dir + "/cmdline", cmdline);
        WriteFile(dir + "/environ", environ);
        // The links come after WriteFile has made the process directory, since symlink creates no
        // parent directories; their targets need not exist.
        symlink(cwd.c_str(), (dir + "/cwd").c_str());
        // An empty exe means the process gets no exe link at all.
        if (!exe.empty()) symlink(exe.c_str(), (dir + "/exe").c_str());
    }

private:
    std::string m_root;
};

// Every argument, the last included, is followed by one NUL, so {"a", ""} becomes three bytes: a,
// NUL, NUL; an empty argument therefore shows up as an extra NUL.
std::string Argv(std::initializer_list<std::string> args) {
    std::string s;
    for (const std::string& a : args) s += a + '\0';
    return s;
}

// Only type, args, env and workDir are filled in; other fields keep their defaults, and a test
// that needs program sets it afterwards.
Detector::WebServerInfo Server(Detector::SeverType type, std::vector<std::string> args, Environment env = {},
                               std::string workDir = "/") {
    Detector::WebServerInfo info;
    info.type = type;
    info.args = std::move(args);
    info.env = std::move(env);
    info.workDir = std::move(workDir);
    return info;
}

// The script is made executable because the Apache setup runs the program it is given and reads
// built-in settings from what it prints.
void WriteProgram(const std::string& path, const std::string& script) {
    WriteFile(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), 0755);
}
}  // namespace

TEST(ProcessScan, ArgumentsEnvironmentAndServerKinds) {
    struct ArgCase {
        std::string raw;
        std::vector<std::string> args;
    } argCases[] = {
        {Argv({"/usr/sbin/apache2", "-d", "/srv/my root", ""}), {"/usr/sbin/apache2", "-d", "/srv/my root", ""}},
        {std::string("nginx: master process /usr/sbin/nginx -c /x.conf\0\0", 50),
         {"nginx:", "master", "process", "/usr/sbin/nginx", "-c", "/x.conf"}},
        {"", {}},
    };
    // Two forms are expected. NUL-separated arguments keep their inner spaces and a trailing empty
    // argument, while a title rewritten as one space-joined string is split at spaces. That
    // literal is 48 characters plus two NULs, hence the length 50. Empty input gives no arguments.
    for (const ArgCase& c : argCases) EXPECT_EQ(SplitArguments(c.raw), c.args);

    // The length 23 is given because the literal holds NULs (4 + 6 + 5 + 8 bytes). A value is
    // everything after the first '=', so B keeps x=y, while an entry with an empty name or no '='
    // is dropped.
    EXPECT_EQ(ParseEnvironment(std::string("A=1\0B=x=y\0=bad\0NOVALUE\0", 23)), (Environment{{"A", "1"}, {"B", "x=y"}}));

    struct KindCase {
        const char* name;
        std::vector<std::string> args;
        Detector::SeverType type;
    } kinds[] = {
        {"NGINX", {}, Detector::ServerType_Nginx},
        {"apache2", {}, Detector::ServerType_Apache},
        {"httpd", {}, Detector::ServerType_Apache},
        {"lighttpd", {}, Detector::ServerType_Lighttpd},
        {"caddy", {}, Detector::ServerType_Caddy},
        {"php-fpm8.2", {"php-fpm:", "master", "process", "(/etc/php/8.2/fpm/php-fpm.conf)"}, Detector::ServerType_PhpFpm},
        {"java", {"java", "-cp", "x", "org.apache.catalina.startup.Bootstrap", "start"}, Detector::ServerType_Tomcat},
        {"java", {"java", "-jar", "other.jar"}, Detector::ServerType_None},
        {"bash", {}, Detector::ServerType_None},
    };
    // The process name is matched without regard to case and with a version suffix, and java
    // counts as Tomcat only when its arguments carry the Bootstrap class.
    for (const KindCase& c : kinds) EXPECT_EQ(ServerTypeOf(c.name, c.args), c.type) << c.name;
}

TEST(ServerSetups, OptionsAndBuiltInSettings) {
    struct Case {
        std::vector<std::string> args;
        const char* option;
        bool found;
        std::string value;
    } cases[] = {
        {{"p", "-f", "a", "-f", "b"}, "-f", true, "b"},
        {{"p", "-fjoined"}, "-f", true, "joined"},
        {{"p", "--config=x.json"}, "--config", true, "x.json"},
        {{"p", "--config", "y"}, "--config", true, "y"},
        {{"p", "-f"}, "-f", false, ""},
        {{"-f", "program-name-is-not-an-option"}, "-f", false, ""},
    };
    // A repeated option yields its last value. The value may be joined, follow '=' or be the next
    // argument; an option at the end with nothing after it is not found, and args[0] is never
    // taken as an option.
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(OptionValue(c.args, c.option, value), c.found) << c.option;
        EXPECT_EQ(value, c.value) << c.option;
    }
    // Lines of the form -D NAME="value" give the value without quotes; a name that is not present
    // gives an empty string.
    const std::string apacheV = " -D HTTPD_ROOT=\"/etc/apache2\"\n -D SERVER_CONFIG_FILE=\"apache2.conf\"\n";
    EXPECT_EQ(ApacheBuiltIn(apacheV, "HTTPD_ROOT"), "/etc/apache2");
    EXPECT_EQ(ApacheBuiltIn(apacheV, "SERVER_CONFIG_FILE"), "apache2.conf");
    EXPECT_EQ(ApacheBuiltIn(apacheV, "NONE"), "");
    // Nginx built-in settings are read from --name=value pairs on the configure arguments line.
    const std::string nginxV = "configure arguments: --prefix=/usr/share/nginx --conf-path=/etc/nginx/nginx.conf";
    EXPECT_EQ(NginxBuiltIn(nginxV, "prefix"), "/usr/share/nginx");
    EXPECT_EQ(NginxBuiltIn(nginxV, "conf-path"), "/etc/nginx/nginx.conf");
}

TEST(ServerSetups, EachServerIsReadAsItWasStarted) {
    TempDir tmp;
    DiscoveryPaths paths;
    std::string config, reason;

    // Apache: -d and -f win over the program's built-in settings; -C and -c are kept in order.
    WriteProgram(tmp / "apache2", "echo ' -D HTTPD_ROOT=\"/built/in\"'; echo ' -D SERVER_CONFIG_FILE=\"conf/httpd.conf\"'\n");
    ApacheSetup apache;
    // The relative -d is resolved against workDir, giving /srv/app/site-root, and the script's
    // conf/httpd.conf is joined under that root while its HTTPD_ROOT is ignored. -C values become
    // preDirectives and -c values postDirectives, in order.
    auto apacheServer = Server(Detector::ServerType_Apache,
                               {"/usr/sbin/apache2", "-d", "site-root", "-C", "Define A 1", "-c", "Define B 2", "-c", "X"},
                               {}, "/srv/app");
    apacheServer.program = tmp / "apache2";
    ASSERT_TRUE(ApacheSetupOf(apacheServer, paths, apache, config, reason)) << reason;
    EXPECT_EQ(apache.serverRoot, "/srv/app/site-root");
    EXPECT_EQ(config, "/srv/app/site-root/conf/httpd.conf");
    EXPECT_EQ(apache.preDirectives, (std::vector<std::string>{"Define A 1"}));
    EXPECT_EQ(apache.postDirectives, (std::vector<std::string>{"Define B 2", "X"}));

    // Nginx: a relative -c is taken under the -p prefix.
    NginxSetup nginx;
    // conf/n.conf is joined to the prefix /opt/ngx/ without doubling the slash, and the prefix is
    // kept exactly as given.
    ASSERT_TRUE(NginxSetupOf(Server(Detector::ServerType_Nginx, {"/usr/sbin/nginx", "-p", "/opt/ngx/", "-c", "conf/n.conf"}),
                             paths, nginx, config, reason));
    EXPECT_EQ(nginx.prefix, "/opt/ngx/");
    EXPECT_EQ(config, "/opt/ngx/conf/n.conf");

    // Tomcat: the base from the system property, else from the environment.
    TomcatSetup tomcat;
    // The base gives base + /conf/server.xml. The same TomcatSetup is reused across calls, and
    // with neither the property nor CATALINA_BASE the call fails.
    ASSERT_TRUE(TomcatSetupOf(Server(Detector::ServerType_Tomcat, {"java", "-Dcatalina.base=/var/lib/tc"}), tomcat,
                              config, reason));
    EXPECT_EQ(config, "/var/lib/tc/conf/server.xml");
    ASSERT_TRUE(TomcatSetupOf(Server(Detector::ServerType_Tomcat, {"java"}, {{"CATALINA_BASE", "/env/base"}}), tomcat,
                              config, reason));
    EXPECT_EQ(config, "/env/base/conf/server.xml");
    EXPECT_FALSE(TomcatSetupOf(Server(Detector::ServerType_Tomcat, {"java"}), tomcat, config, reason));

    // Caddy: the adapter by option or by file name; a configuration loaded over the admin
    // endpoint has no file to read.
    struct CaddyCase {
        // ok is the expected return and json whether the JSON adapter is chosen; config is the
        // expected path or, when no file is given, the text put in its place.
        std::vector<std::string> args;
        bool ok;
        bool json;
        std::string config;
    } caddyCases[] = {
        {{"caddy", "run", "--config", "/etc/caddy/Caddyfile"}, true, false, "/etc/caddy/Caddyfile"},
        {{"caddy", "run", "-config", "c.json"}, true, true, "/srv/c.json"},
        {{"caddy", "run", "--config", "c.conf", "--adapter", "caddyfile"}, true, false, "/srv/c.conf"},
        {{"caddy", "run", "--config", "c.yaml", "--adapter", "yaml"}, false, false, "/srv/c.yaml"},
        {{"caddy", "run"}, false, false, "(loaded through its admin endpoint)"},
        {{"caddy", "file-server", "--root", "public"}, true, false, "/srv/public"},
    };
    // The cases show several rules. Both --config and -config are accepted, a .json name chooses
    // JSON, and relative names go under workDir /srv. --adapter overrides the file name, and a
    // yaml adapter is refused though config is still set. file-server's --root is reported as the
    // path.
    for (const CaddyCase& c : caddyCases) {
        CaddySetup caddy;
        // Cleared so that a value left by the previous case cannot satisfy this one.
        config.clear();
        EXPECT_EQ(CaddySetupOf(Server(Detector::ServerType_Caddy, c.args, {}, "/srv"), caddy, config, reason), c.ok)
            << c.args.back();
        EXPECT_EQ(caddy.json, c.json) << c.args.back();
        EXPECT_EQ(config, c.config) << c.args.back();
    }
}

TEST(Detector, StartReadsEveryServerAndNamesTheOnesItCannotRead) {
    TempDir tmp;
    FakeProc proc(tmp);
    // Nginx master and worker; Apache master and child, started with -d and -f; a lighttpd
    // whose configuration is gone; a Java program that is not Tomcat.
    proc.Add(10, "nginx", "nginx: master process /usr/sbin/nginx -p /opt/ngx -c " + Fixture("nginx/nginx.conf"));
    // A worker's title names no configuration, and the expected pid list leaves it out.
    proc.Add(11, "nginx", "nginx: worker process");
    const std::string apacheArgs = Argv({"/usr/sbin/apache2", "-d", Fixture("apache"), "-f", "conf/main.conf"});
    proc.Add(20, "apache2", apacheArgs);
    // Both Apache processes share the same arguments; only pid 20 is expected, so the repeat is
    // dropped.
    proc.Add(21, "apache2", apacheArgs);
    // The -f file is never written, which makes lighttpd the one server whose configuration cannot
    // be read.
    proc.Add(30, "lighttpd", Argv({"/usr/sbin/lighttpd", "-D", "-f", tmp / "gone.conf"}));
    proc.Add(40, "java", Argv({"java", "-jar", "app.jar"}));

    DiscoveryPaths paths;
    // procRoot points the detector at the fake table.
    paths.procRoot = proc.root();
    Detector detector(paths);
    Detector::WebServerInfoList servers;
    ASSERT_TRUE(detector.DetectServerTypes(servers));
    std::vector<int> pids;
    for (const auto& s : servers) pids.push_back(s.pid);
    // Workers, repeated arguments and the non-Tomcat java process are gone; lighttpd stays even
    // though its configuration is missing.
    EXPECT_EQ(pids, (std::vector<int>{10, 20, 30}));

    ASSERT_TRUE(detector.Start());
    std::vector<std::string> roots;
    // Roots are compared sorted, so only the set matters. Nginx's /opt/ngx/html/site-a is absent
    // because /opt/ngx/html, found for the server without a root, covers it.
    for (const FoundRoot& r : detector.m_roots) roots.push_back(r.server + " " + r.path);
    // /opt/ngx/html covers the site-a root below it; every other root stays.
    EXPECT_EQ(Sorted(roots), Sorted(std::vector<std::string>{
                                 "nginx /srv/one", "nginx /srv/shop", "nginx /srv/static/files",
                                 "nginx /srv/with { brace", "nginx /srv/vhosts", "nginx /srv/relative",
                                 "nginx /opt/ngx/html", "apache /srv/main", "apache " + Fixture("apache/htdocs"),
                                 "apache /srv/deep", "apache /srv/sites/site", "apache /srv/docs dir",
                                 "apache /srv/users", "apache /srv/sites/site2", "apache /srv/cgi"}));
    // webList holds one entry per kept root.
    EXPECT_EQ(ToVector(detector.m_webcfg.webList).size(), roots.size());
    // Only lighttpd is a problem; its reason is the configuration path followed by the system's
    // text for a missing file.
    ASSERT_EQ(detector.m_problems.size(), 1u);
    EXPECT_EQ(detector.m_problems[0].server, "lighttpd");
    EXPECT_EQ(detector.m_problems[0].config, tmp / "gone.conf");
    EXPECT_EQ(detector.m_problems[0].reason, tmp / "gone.conf" + ": No such file or directory");
}

TEST(Detector, NoServerProcessMeansNoDetection) {
    TempDir tmp;
    FakeProc proc(tmp);
    proc.Add(1, "init", Argv({"/sbin/init"}));
    // Only a non-server process and an nginx worker exist, so nothing is detected.
    proc.Add(2, "nginx", "nginx: worker process");
    DiscoveryPaths paths;
    paths.procRoot = proc.root();
    EXPECT_FALSE(Detector(paths).Start());
    // This directory is never created, and Start fails there too.
    paths.procRoot = tmp / "no-proc";
    EXPECT_FALSE(Detector(paths).Start());
}

TEST(UniqueRoots, ContainmentIsByWholePathComponents) {
    struct Case {
        std::vector<std::string> in, out;
    } cases[] = {
        {{"/srv/site", "/srv/site2"}, {"/srv/site", "/srv/site2"}},
        {{"/srv/site2", "/srv/site/inner", "/srv/site", "/srv/site-old"}, {"/srv/site", "/srv/site-old", "/srv/site2"}},
        {{"/var/www/", "/var/www", "/var/www/html"}, {"/var/www"}},
        {{"/a b", "/a/b", "/a"}, {"/a", "/a b"}},
        {{"/", "/srv"}, {"/"}},
        {{}, {}},
    };
    // Output is compared in order and comes out sorted. A path is dropped only when another lies
    // above it by whole components, so /srv/site2 and /srv/site-old stay beside /srv/site. A
    // trailing slash is removed before comparing, and / covers everything.
    for (const Case& c : cases) {
        std::vector<FoundRoot> in;
        // Only the path varies; the other fields are fixed, in the order path, server, file, line.
        for (const std::string& s : c.in) in.push_back({s, "x", "f", 1});
        std::vector<std::string> out;
        for (const FoundRoot& r : Detector::UniqueRoots(in)) out.push_back(r.path);
        EXPECT_EQ(out, c.out);
    }
    // The first place a root was found stays with it.
    std::vector<FoundRoot> twice = {{"/srv/x", "nginx", "a.conf", 3}, {"/srv/x/", "apache", "b.conf", 9}};
    // The second entry is the first with a trailing slash, so it is dropped and nginx's a.conf:3
    // stays.
    EXPECT_EQ(Detector::UniqueRoots(twice), (std::vector<FoundRoot>{{"/srv/x", "nginx", "a.conf", 3}}));

    CXStringList hosts;
    for (const char* h : {"b.example.com", "a.example.com", "b.example.com"}) hosts.AddTail(h);
    // The repeat is dropped; b before a matches the descending order UniquePathList gives.
    EXPECT_EQ(ToVector(Detector::UniquePathList(hosts)), (std::vector<std::string>{"b.example.com", "a.example.com"}));
}
