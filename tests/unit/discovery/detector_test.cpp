// The process scan and the detection run, on a process table and configuration trees built in
// a temporary directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "discovery/process_scan.h"
#include "discovery/web_server_detector.h"
#include "discovery_test_util.h"

using namespace discovery_test;
using Detector = CWebServerDectector;

namespace {
// A fake process table: one directory per process with status, cmdline and the exe link.
class FakeProc {
public:
    explicit FakeProc(const TempDir& tmp) : m_root(tmp / "proc") {
        std::filesystem::create_directories(m_root);
    }
    const std::string& root() const { return m_root; }

    void Add(int pid, const std::string& status, const std::string& cmdline,
             const std::string& exe = "") {
        std::string dir = m_root + "/" + std::to_string(pid);
        WriteFile(dir + "/status", status);
        WriteFile(dir + "/cmdline", cmdline);
        if (!exe.empty()) symlink(exe.c_str(), (dir + "/exe").c_str());
    }
    void AddServer(int pid, const std::string& name, const std::string& cmdline,
                   const std::string& exe = "") {
        Add(pid, "Name:\t" + name + "\nUmask:\t0022\nState:\tS (sleeping)\n", cmdline, exe);
    }

private:
    std::string m_root;
};

std::string Argv(std::initializer_list<std::string> args) {
    std::string s;
    for (const std::string& a : args) s += a + '\0';
    return s;
}

void WriteProgram(const std::string& path, const std::string& script, mode_t mode) {
    WriteFile(path, "#!/bin/sh\n" + script);
    chmod(path.c_str(), mode);
}

struct Found {
    Detector::SeverType type;
    std::string path;
    bool operator==(const Found&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << "{" << f.type << ", \"" << f.path << "\"}";
}
}  // namespace

TEST(ProcessScan, StatusNameAndCommandLineWords) {
    CXString name;
    EXPECT_TRUE(ParseStatusName("Name:\tnginx \r\nState:\tS\n", name));
    EXPECT_EQ(name, "nginx");
    EXPECT_TRUE(ParseStatusName("a:b: apache2\n", name));
    EXPECT_EQ(name, "apache2");
    EXPECT_FALSE(ParseStatusName("no colon here\nName: nginx\n", name));
    EXPECT_FALSE(ParseStatusName("", name));

    struct Case {
        std::string raw;
        std::vector<std::string> words;
    } cases[] = {
        {Argv({"/usr/sbin/apache2", "-k", "start"}), {"/usr/sbin/apache2", "-k", "start", ""}},
        {std::string("nginx: master process /usr/sbin/nginx -c /x.conf\0\0", 50),
         {"nginx:", "master", "process", "/usr/sbin/nginx", "-c", "/x.conf", "", ""}},
        {"a\tb\x7f" "c", {"a", "b", "c"}},  // every unprintable byte separates words
        {std::string("\0abc", 4), {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<CXString> got = SplitCommandLine(c.raw);
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.words);
    }
    std::string many;
    for (int i = 1; i <= 25; ++i) many += "w" + std::to_string(i) + " ";
    std::vector<CXString> words = SplitCommandLine(many);
    ASSERT_EQ(words.size(), 20u);
    EXPECT_EQ(words.back(), "w20 w21 w22 w23 w24 w25");
}

TEST(ProcessScan, ServerKindOfProcessName) {
    EXPECT_EQ(ServerTypeOfName("httpd"), Detector::ServerType_Apache);
    EXPECT_EQ(ServerTypeOfName("NGINX"), Detector::ServerType_Nginx);
    EXPECT_EQ(ServerTypeOfName("apache"), Detector::ServerType_Apache);
    EXPECT_EQ(ServerTypeOfName("Apache2"), Detector::ServerType_Apache);
    EXPECT_EQ(ServerTypeOfName("httpd2"), Detector::ServerType_None);
    EXPECT_EQ(ServerTypeOfName("bash"), Detector::ServerType_None);
}

TEST(ProcessScan, ListsNumericEntriesInAscendingOrder) {
    TempDir tmp;
    FakeProc proc(tmp);
    for (const char* name : {"20", "3", "100", "self", "1x", "sys"}) {
        std::filesystem::create_directories(proc.root() + "/" + name);
    }
    std::vector<int> pids;
    ASSERT_TRUE(ListProcessIds(proc.root().c_str(), pids));
    EXPECT_EQ(pids, (std::vector<int>{3, 20, 100}));
    EXPECT_FALSE(ListProcessIds((tmp / "none").c_str(), pids));
}

TEST(ProcessScan, RecordsEachQualifyingServerProcess) {
    TempDir tmp;
    FakeProc proc(tmp);
    const std::string bin = tmp / "bin";
    const std::string marker = tmp / "untrusted-ran";
    WriteProgram(bin + "/httpd", "echo ' -D SERVER_CONFIG_FILE=\"conf/httpd.conf\"'\n", 0755);
    WriteProgram(bin + "/apache2", "echo ' -D SERVER_CONFIG_FILE=\"apache2.conf\"' >&2\n", 0755);
    WriteProgram(bin + "/nginx",
                 "echo 'configure arguments: --prefix=/x --conf-path=/cfg/version.conf --with-y' >&2\n",
                 0755);
    // Anyone may rewrite this one, so it is never run.
    WriteProgram(tmp / "open/httpd", "touch '" + marker + "'\necho 'SERVER_CONFIG_FILE=\"/x\"'\n", 0757);

    proc.AddServer(5, "bash", Argv({"bash"}));
    proc.AddServer(9, "nginx", "nginx: master process /usr/sbin/nginx -c /cfg/nine.conf");
    proc.AddServer(10, "nginx", std::string("nginx: master process nginx -c /cfg/ten.conf\0\0\0", 48));
    proc.AddServer(11, "nginx", std::string("nginx: worker process\0\0", 23));
    proc.AddServer(12, "NGINX", "nginx: Master process " + bin + "/nginx", bin + "/nginx");
    proc.AddServer(13, "httpd", Argv({bin + "/httpd", "-k", "start"}), bin + "/httpd");
    proc.AddServer(14, "apache2", Argv({bin + "/apache2", "-k", "start"}), bin + "/apache2");
    proc.AddServer(15, "apache", Argv({"/opt/apache/bin/apache", "-k", "start"}));
    proc.AddServer(16, "httpd", Argv({tmp / "open/httpd", "-k", "start"}), tmp / "open/httpd");
    proc.AddServer(17, "nginx", "nginx: master process " + bin + "/nginx", bin + "/nginx");
    proc.Add(18, "garbage\nName:\tnginx\n", "nginx: master process /x -c /cfg/eighteen.conf");
    proc.AddServer(19, "apache2", Argv({"/usr/sbin/apache2", "-f", "x", "-c", "/cfg/apache-c.conf"}));
    std::filesystem::create_directories(proc.root() + "/20");
    WriteFile(proc.root() + "/20/status", "Name:\tnginx\n");  // no cmdline file

    DiscoveryPaths paths;
    paths.procRoot = proc.root();
    Detector detector(paths);
    Detector::WebServerInfoList list;
    ASSERT_TRUE(detector.DetectServerTypes(list));

    std::vector<Found> found;
    for (const Detector::WebServerInfo& info : list) found.push_back({info.type, info.szPath});
    EXPECT_EQ(found, (std::vector<Found>{
                         {Detector::ServerType_Nginx, "/cfg/nine.conf"},
                         {Detector::ServerType_Nginx, "/cfg/ten.conf"},
                         {Detector::ServerType_Apache, "conf/httpd.conf"},
                         {Detector::ServerType_Apache, "apache2.conf"},
                         {Detector::ServerType_Apache, ""},
                         {Detector::ServerType_Nginx, "/cfg/version.conf"},
                         {Detector::ServerType_Apache, "/cfg/apache-c.conf"},
                     }));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ProcessScan, ConfigurationPathFromTheServerProgram) {
    TempDir tmp;
    struct Case {
        const char* name;
        Detector::SeverType type;
        std::string script;
        std::string path;
    } cases[] = {
        {"apache", Detector::ServerType_Apache, "echo ' -D SERVER_CONFIG_FILE=\"conf/httpd.conf\"'", "conf/httpd.conf"},
        {"apache-none", Detector::ServerType_Apache, "echo 'Server version: test'", ""},
        // The path at the very end of the output does not keep the line end.
        {"nginx-last", Detector::ServerType_Nginx, "echo 'configure arguments: --conf-path=/etc/x.conf' >&2", "/etc/x.conf"},
        {"nginx-none", Detector::ServerType_Nginx, "echo 'configure arguments: --prefix=/x'", ""},
        {"other-kind", Detector::ServerType_IIS, "echo 'SERVER_CONFIG_FILE=\"/x\" --conf-path=/y'", ""},
    };
    CXStringList args;
    args.AddTail("-V");
    Detector detector;
    for (const Case& c : cases) {
        WriteProgram(tmp / c.name, c.script + "\n", 0755);
        EXPECT_EQ(detector.GetDefaultConfigurePath(c.type, (tmp / c.name).c_str(), args), c.path) << c.name;
    }
    EXPECT_EQ(detector.GetDefaultConfigurePath(Detector::ServerType_Nginx, (tmp / "missing").c_str(), args), "");
}

TEST(ProcessScan, NoServerProcessMeansNoDetection) {
    TempDir tmp;
    FakeProc proc(tmp);
    proc.AddServer(1, "init", Argv({"/sbin/init"}));
    proc.AddServer(2, "nginx", "nginx: worker process");

    DiscoveryPaths paths;
    paths.procRoot = proc.root();
    Detector detector(paths);
    Detector::WebServerInfoList list;
    EXPECT_FALSE(detector.DetectServerTypes(list));
    EXPECT_FALSE(detector.Start());

    paths.procRoot = tmp / "no-proc";
    EXPECT_FALSE(Detector(paths).Start());
}

TEST(Detector, StartMergesServersAndDefaultsIntoUniqueLists) {
    TempDir tmp;
    FakeProc proc(tmp);
    WriteProgram(tmp / "bin/apache2", "echo 'SERVER_CONFIG_FILE=\"relative/apache2.conf\"'\n", 0755);
    proc.AddServer(10, "nginx", "nginx: master process /usr/sbin/nginx -c " + Fixture("nginx/nginx.conf"));
    proc.AddServer(14, "apache2", Argv({tmp / "bin/apache2", "-k", "start"}), tmp / "bin/apache2");
    WriteFile(tmp / "nginx-default/nginx.conf", "http {\n    include sites/*;\n}\n");
    WriteFile(tmp / "nginx-default/sites/default",
              "server {\n    root /srv/nginx/one/inside;\n    server_name one.example.com;\n}\n");

    DiscoveryPaths paths;
    paths.procRoot = proc.root();
    paths.nginxConf = tmp / "nginx-default/nginx.conf";
    paths.nginxConfD = Fixture("nginx/conf.d/");
    paths.apacheHttpdConf = tmp / "missing/httpd.conf";
    paths.apacheDebianConf = tmp / "missing/apache2.conf";
    paths.apacheHttpdDir = tmp / "missing";
    paths.apacheDebianDir = Fixture("apache/tree");
    Detector detector(paths);
    ASSERT_TRUE(detector.Start());

    EXPECT_EQ(ToVector(detector.m_webcfg.webList),
              (std::vector<std::string>{"/var/www/site", "/var/www/rpmsave", "/var/www/main", "/var/www/deep",
                                        "/srv/nginx/two", "/srv/nginx/one", "/srv/nginx/later",
                                        "/srv/nginx/indented", "/srv/nginx/confd"}));
    EXPECT_EQ(ToVector(detector.m_webcfg.hostList),
              (std::vector<std::string>{"www.one.example.com", "swallowed.example.com", "site.example.com",
                                        "one.example.com", "main.example.com", "indented.example.com",
                                        "confd.example.com"}));
}

TEST(Detector, ApacheDefaultsFallbackOrder) {
    struct Case {
        const char* name;
        bool httpdConf, httpdDir, debianConfRoot, debianConfEmpty, debianDir;
        std::vector<std::string> roots;
    } cases[] = {
        // httpd.conf readable: the httpd directory, which holds it, is walked instead.
        {"httpd-conf", true, true, true, false, true, {"/srv/httpd-conf", "/srv/httpd-conf", "/srv/httpd-dir"}},
        // apache2.conf with a root is enough.
        {"debian-conf", false, true, true, false, true, {"/srv/debian-conf"}},
        // apache2.conf without one: the directories, httpd's first.
        {"debian-conf-empty", false, true, false, true, true, {"/srv/httpd-dir"}},
        {"debian-dir", false, false, false, true, true, {"/srv/debian-dir"}},
        {"nothing", false, false, false, false, false, {}},
    };
    for (const Case& c : cases) {
        TempDir tmp;
        DiscoveryPaths paths;
        paths.apacheHttpdDir = tmp / "httpd";
        paths.apacheHttpdConf = tmp / "httpd/conf/httpd.conf";
        paths.apacheDebianDir = tmp / "apache2";
        paths.apacheDebianConf = tmp / "apache2/apache2.conf";
        if (c.httpdDir) WriteFile(tmp / "httpd/conf.d/site.conf", "DocumentRoot /srv/httpd-dir\n");
        if (c.httpdConf) WriteFile(paths.apacheHttpdConf, "DocumentRoot /srv/httpd-conf\n");
        if (c.debianDir) WriteFile(tmp / "apache2/sites-enabled/000.conf", "DocumentRoot /srv/debian-dir\n");
        if (c.debianConfRoot) WriteFile(paths.apacheDebianConf, "DocumentRoot /srv/debian-conf\n");
        if (c.debianConfEmpty) WriteFile(paths.apacheDebianConf, "ServerAdmin webmaster\n");

        Detector detector(paths);
        Detector::WebConfigInfo info;
        detector.ReadApacheDefaults(info);
        EXPECT_EQ(Sorted(info.webList), c.roots) << c.name;
    }
}
