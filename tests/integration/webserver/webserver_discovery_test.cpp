// Detection-only and automatic mode against real apache2 and nginx servers started here, each
// with its own configuration and web roots in a temporary directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "server_process.h"
#include "tevascan_run.h"
#include "unit/discovery/discovery_test_util.h"

using namespace webserver_test;
using discovery_test::TempDir;
using discovery_test::WriteFile;
namespace fs = std::filesystem;

namespace {
const char* const kApache = "/usr/sbin/apache2";
const char* const kApacheCtl = "/usr/sbin/apache2ctl";
const char* const kNginx = "/usr/sbin/nginx";
const char* const kDetectFailed = "Detect webserver path, faild, plz check yourserver";
const char* const kDetectOnlyEnd = "Detect webserver path mode, finished";

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
long Count(const std::vector<std::string>& v, const std::string& s) { return std::count(v.begin(), v.end(), s); }

bool ListedOk(const Listing& listing, const std::string& root) {
    for (size_t i = 0; i < listing.roots.size(); ++i) {
        if (listing.roots[i] == root) return listing.rootOk[i];
    }
    return false;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string ApacheConfig(const std::string& root, int port) {
    std::ostringstream c;
    c << "ServerRoot \"" << root << "\"\n"
      << "DefaultRuntimeDir " << root << "/run\n"
      << "PidFile " << root << "/run/httpd.pid\n"
      << "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
      << "LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so\n"
      << "Listen 127.0.0.1:" << port << "\n"
      << "ErrorLog " << root << "/error.log\n"
      << "User nobody\nGroup nogroup\n"
      << "ServerName alpha.discovery.test\n"
      << "DocumentRoot \"" << root << "/www-main\"\n"
      << "<VirtualHost 127.0.0.1:" << port << ">\n"
      << "    ServerName beta.discovery.test\n"
      << "    DocumentRoot site-beta\n"
      << "</VirtualHost>\n";
    return c.str();
}

std::string NginxConfig(const std::string& root) {
    std::ostringstream c;
    c << "worker_processes 1;\n"
      << "pid " << root << "/nginx.pid;\n"
      << "error_log " << root << "/error.log;\n"
      << "events {\n    worker_connections 16;\n}\n"
      << "http {\n    access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        c << "    " << temp << "_temp_path " << root << "/tmp/" << temp << ";\n";
    }
    c << "    include " << root << "/sites/*.conf;\n"
      << "    include extra.conf;\n"
      << "}\n";
    return c.str();
}

std::string NginxSite(const std::string& docRoot, int port, const std::string& names) {
    return "server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    server_name " + names +
           ";\n    root " + docRoot + ";\n}\n";
}
}  // namespace

TEST(WebServerDiscovery, ApacheWithItsOwnConfigurationIsListedAndStored) {
    if (!fs::exists(kApache)) GTEST_SKIP() << "apache2 is not installed (scripts/install-deps installs it)";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    const std::string root = tmp / "apache";
    for (const char* dir : {"run", "www-main", "site-beta"}) fs::create_directories(root + "/" + dir);
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    WriteFile(root + "/apache2.conf", ApacheConfig(root, port));

    ServerProcess server;
    ASSERT_TRUE(server.Start({kApache, "-d", root, "-f", root + "/apache2.conf", "-D", "FOREGROUND"}, root,
                             tmp / "apache.out"));
    ASSERT_TRUE(WaitForListener("127.0.0.1", port, 15000))
        << ReadText(tmp / "apache.out") << ReadText(root + "/error.log");

    // apache2 -V names its configuration file relative to the server root; run from there, the
    // scanner reads this server's own file (the distribution's defaults are read as well).
    ScanRun run = program.Run({"-w"}, root);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    Listing listing = ParseListing(run.output);

    // The master and each child record the same file: every root is listed once.
    EXPECT_EQ(Count(listing.roots, root + "/www-main"), 1) << run.output;
    EXPECT_EQ(Count(listing.roots, root + "/site-beta"), 1) << run.output;
    EXPECT_TRUE(ListedOk(listing, root + "/www-main")) << run.output;
    EXPECT_TRUE(ListedOk(listing, root + "/site-beta")) << run.output;
    EXPECT_TRUE(Contains(listing.hosts, "alpha.discovery.test")) << run.output;
    EXPECT_TRUE(Contains(listing.hosts, "beta.discovery.test")) << run.output;

    std::vector<std::string> rows = program.HostListRows();
    EXPECT_TRUE(Contains(rows, "alpha.discovery.test"));
    EXPECT_TRUE(Contains(rows, "beta.discovery.test"));
    EXPECT_EQ(rows.size(), listing.hosts.size());

    // Detection only: no feature-library update, no scan.
    EXPECT_NE(run.output.find(kDetectOnlyEnd), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("update back door feature library"), std::string::npos) << run.output;

    server.Stop();
    EXPECT_FALSE(server.Running());
}

TEST(WebServerDiscovery, NginxStartedWithAConfigurationPathIsListedAndStored) {
    if (!fs::exists(kNginx)) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs it)";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    const std::string root = tmp / "nginx";
    for (const char* dir : {"sites", "tmp", "www-gamma", "www-delta"}) fs::create_directories(root + "/" + dir);
    const int gammaPort = FreeLoopbackPort();
    const int deltaPort = FreeLoopbackPort();
    ASSERT_GT(gammaPort, 0);
    WriteFile(root + "/custom-nginx.conf", NginxConfig(root));
    WriteFile(root + "/sites/gamma.conf",
              NginxSite(root + "/www-gamma", gammaPort, "gamma.discovery.test www.gamma.discovery.test"));
    WriteFile(root + "/extra.conf", NginxSite(root + "/www-delta", deltaPort, "delta.discovery.test localhost"));

    ServerProcess server;
    ASSERT_TRUE(server.Start({kNginx, "-c", root + "/custom-nginx.conf", "-g", "daemon off;"}, root,
                             tmp / "nginx.out"));
    ASSERT_TRUE(WaitForListener("127.0.0.1", gammaPort, 15000))
        << ReadText(tmp / "nginx.out") << ReadText(root + "/error.log");

    ScanRun run = program.Run({"-w"}, tmp.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    Listing listing = ParseListing(run.output);

    EXPECT_EQ(Count(listing.roots, root + "/www-gamma"), 1) << run.output;
    EXPECT_EQ(Count(listing.roots, root + "/www-delta"), 1) << run.output;
    EXPECT_TRUE(ListedOk(listing, root + "/www-gamma")) << run.output;
    for (const char* host : {"gamma.discovery.test", "www.gamma.discovery.test", "delta.discovery.test"}) {
        EXPECT_TRUE(Contains(listing.hosts, host)) << host << "\n" << run.output;
    }
    EXPECT_FALSE(Contains(listing.hosts, "localhost")) << run.output;

    std::vector<std::string> rows = program.HostListRows();
    for (const char* host : {"gamma.discovery.test", "www.gamma.discovery.test", "delta.discovery.test"}) {
        EXPECT_TRUE(Contains(rows, host)) << host;
    }
    EXPECT_NE(run.output.find(kDetectOnlyEnd), std::string::npos) << run.output;

    server.Stop();
    EXPECT_FALSE(server.Running());
}

namespace {
// The distribution's own Apache, started and stopped with its control script.
class StockApache {
public:
    ~StockApache() { Stop(); }
    bool Start() {
        m_started = system((std::string(kApacheCtl) + " start >/dev/null 2>&1").c_str()) == 0;
        return m_started;
    }
    void Stop() {
        if (!m_started) return;
        m_started = false;
        system((std::string(kApacheCtl) + " stop >/dev/null 2>&1").c_str());
        for (int i = 0; i < 200 && !ProcessesNamed("apache2").empty(); ++i) usleep(50000);
    }

private:
    bool m_started = false;
};
}  // namespace

TEST(WebServerDiscovery, StockApacheIsFoundByAutomaticMode) {
    if (!fs::exists(kApacheCtl) || !fs::exists("/etc/apache2/apache2.conf")) {
        GTEST_SKIP() << "the distribution's apache2 is not installed (scripts/install-deps installs it)";
    }
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    // A stock Apache that is already running is used as it is, and left running.
    StockApache stock;
    if (ProcessesNamed("apache2").empty()) {
        if (geteuid() != 0) GTEST_SKIP() << "starting the stock apache2 needs root";
        if (PortInUse("127.0.0.1", 80)) GTEST_SKIP() << "port 80 is taken, so the stock apache2 cannot start";
        ASSERT_TRUE(stock.Start()) << "apache2ctl start failed";
        ASSERT_GT(WaitForPidFile("/var/run/apache2/apache2.pid", 15000), 0);
    }

    // Run from a directory without apache2.conf: the distribution's configuration directory
    // supplies the roots. "a" is automatic mode without the question at the end.
    for (const char* mode : {"-w", "a"}) {
        ScanRun run = program.Run({mode}, tmp.path());
        EXPECT_EQ(run.exitCode, 0) << mode << "\n" << run.output;
        Listing listing = ParseListing(run.output);
        EXPECT_TRUE(ListedOk(listing, "/var/www/html")) << mode << "\n" << run.output;
        EXPECT_EQ(run.output.find(kDetectFailed), std::string::npos) << mode << "\n" << run.output;
    }
}

TEST(WebServerDiscovery, WithoutAWebServerAutomaticModeReportsFailure) {
    if (!WebServerProcesses().empty()) {
        GTEST_SKIP() << "a web server this test did not start is running; stop it to run this test";
    }
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a"}, {"-w"}}) {
        ScanRun run = program.Run(args, tmp.path());
        std::string label = args.empty() ? "(no option)" : args[0];
        EXPECT_EQ(run.exitCode, 0) << label << "\n" << run.output;
        EXPECT_NE(run.output.find(kDetectFailed), std::string::npos) << label << "\n" << run.output;
        // The run ends there: no path check, no scan.
        EXPECT_EQ(run.output.find("<3> Start checking website path list"), std::string::npos) << label;
        EXPECT_EQ(run.output.find(kDetectOnlyEnd), std::string::npos) << label;
    }
}
