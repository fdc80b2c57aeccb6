// Detection-only and automatic mode against real apache2 and nginx servers started here, each
// with its own configuration and web roots in a temporary directory, and the distribution's
// own Apache.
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
// Absolute paths of the installed server binaries and the control script; each test skips when the
// file it needs is absent.
const char* const kApache = "/usr/sbin/apache2";
const char* const kApacheCtl = "/usr/sbin/apache2ctl";
const char* const kNginx = "/usr/sbin/nginx";
// Matched verbatim against the scanner's output, so each must equal what the scanner prints,
// character for character.
const char* const kDetectFailed = "Detect webserver path, faild, plz check yourserver";
const char* const kDetectOnlyEnd = "Detect webserver path mode, finished";

bool Contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The first checking line with this root decides the result; a root that is not listed counts as
// not OK.
bool ListedOk(const Listing& listing, const std::string& root) {
    for (size_t i = 0; i < listing.roots.size(); ++i) {
        if (listing.roots[i] == root) return listing.rootOk[i];
    }
    return false;
}

// Started with -d and a relative -f: the file and its includes are found under that server
// root, not under the distribution's.
std::string ApacheConfig(const std::string& root, int port) {
    std::ostringstream c;
    c << "# test server\n"
      << "DefaultRuntimeDir run\n"
      << "PidFile run/httpd.pid\n"
      << "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
      << "LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so\n"
      << "LoadModule alias_module /usr/lib/apache2/modules/mod_alias.so\n"
      << "Listen 127.0.0.1:" << port << "\n"
      << "ErrorLog error.log\n"
      << "User nobody\nGroup nogroup\n"
      << "ServerName alpha.discovery.test\n"
      << "DocumentRoot \"site\"\n"
      << "Include conf.d/*.conf\n";
    return c.str();
}

std::string ApacheVirtualHost(const std::string& root, int port) {
    std::ostringstream c;
    c << "<VirtualHost 127.0.0.1:" << port << ">\n"
      << "    ServerName beta.discovery.test\n"
      << "    DocumentRoot site2\n"
      << "    Alias /files \"" << root << "/shared files\"\n"
      << "</VirtualHost>\n";
    return c.str();
}

// Blocks nested in http { } with indented closing braces, a root relative to the -p prefix,
// a location root, and an include relative to the configuration's directory.
std::string NginxConfig(const std::string& root, int port) {
    std::ostringstream c;
    c << "worker_processes 1;\n"
      << "pid " << root << "/nginx.pid;\n"
      << "error_log " << root << "/error.log;\n"
      << "events {\n    worker_connections 16;\n}\n"
      << "http {\n    access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        c << "    " << temp << "_temp_path " << root << "/tmp/" << temp << ";\n";
    }
    c << "    server {\n"
      << "        listen 127.0.0.1:" << port << ";\n"
      << "        server_name gamma.discovery.test www.gamma.discovery.test;\n"
      << "        root www-gamma;\n"
      << "        location /shop/ {\n"
      << "            root " << root << "/www-shop;\n"
      << "        }\n"
      << "    }\n"
      << "    include sites/*.conf;\n"
      << "}\n";
    return c.str();
}

// The whole site is one line, so both of its roots come from delta.conf:1. The server_name
// localhost is here so the test can check that it is left out of the hosts.
std::string NginxSite(const std::string& root, int port) {
    return "server { listen 127.0.0.1:" + std::to_string(port) +
           "; server_name delta.discovery.test localhost; root " + root + "/www-delta; location /img/ { alias " + root +
           "/www-images/; } }\n";
}
}  // namespace

TEST(WebServerDiscovery, ApacheStartedWithItsOwnServerRootAndFile) {
    if (!fs::exists(kApache)) GTEST_SKIP() << "apache2 is not installed (scripts/install-deps installs it)";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    const std::string root = tmp / "apache";
    // Every directory the configuration names must exist before the server starts, including the
    // quoted one that has a space in its name.
    for (const char* dir : {"run", "site", "site2", "shared files"}) fs::create_directories(root + "/" + dir);
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    WriteFile(root + "/conf/httpd.conf", ApacheConfig(root, port));
    WriteFile(root + "/conf.d/vhost.conf", ApacheVirtualHost(root, port));

    ServerProcess server;
    // -d sets the server root that the relative -f and includes resolve against. FOREGROUND keeps
    // the master process as the forked child, so its group is the one ServerProcess owns.
    ASSERT_TRUE(server.Start({kApache, "-d", root, "-f", "conf/httpd.conf", "-D", "FOREGROUND"}, root,
                             tmp / "apache.out"));
    // The server is ready once its port accepts connections. On timeout the server's own output
    // and error log are printed to show why.
    ASSERT_TRUE(WaitForListener("127.0.0.1", port, 15000))
        << ReadText(tmp / "apache.out") << ReadText(root + "/error.log");

    // -w is detection-only mode, run from the temporary directory.
    ScanRun run = program.Run({"-w"}, tmp.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    Listing listing = ParseListing(run.output);
    // Exactly the served roots, site and site2 both, each with the file and line it came from;
    // the master and its children are one server.
    EXPECT_EQ(RootsWithOriginsIn(listing, tmp.path()),
              (std::vector<std::string>{
                  root + "/shared files <- apache, " + root + "/conf.d/vhost.conf:4",
                  root + "/site <- apache, " + root + "/conf/httpd.conf:12",
                  root + "/site2 <- apache, " + root + "/conf.d/vhost.conf:3",
              }))
        << run.output;
    // site2 exists on disk, so its checking line must report OK.
    EXPECT_TRUE(ListedOk(listing, root + "/site2")) << run.output;
    EXPECT_TRUE(Contains(listing.hosts, "alpha.discovery.test")) << run.output;
    EXPECT_TRUE(Contains(listing.hosts, "beta.discovery.test")) << run.output;

    // The hosts must be stored in the database's HostList table, not only printed.
    std::vector<std::string> rows = program.HostListRows();
    EXPECT_TRUE(Contains(rows, "alpha.discovery.test"));
    EXPECT_TRUE(Contains(rows, "beta.discovery.test"));

    // Detection only: no feature-library update, no scan.
    EXPECT_NE(run.output.find(kDetectOnlyEnd), std::string::npos) << run.output;
    // This message appears only when an update runs, so its absence shows that detection-only mode
    // skipped the update.
    EXPECT_EQ(run.output.find("update back door feature library"), std::string::npos) << run.output;

    // Stopped explicitly so that Running can be checked; the destructor's later Stop does nothing,
    // because m_pid is then -1.
    server.Stop();
    EXPECT_FALSE(server.Running());
}

TEST(WebServerDiscovery, NginxWithNestedBlocksPrefixAndLocationRoots) {
    if (!fs::exists(kNginx)) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs it)";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    const std::string root = tmp / "nginx";
    for (const char* dir : {"conf/sites", "tmp", "www-gamma", "www-shop", "www-delta", "www-images"}) {
        fs::create_directories(root + "/" + dir);
    }
    // One port for each server block: gamma in nginx.conf and delta in the included site.
    // Readiness is judged on gammaPort alone.
    const int gammaPort = FreeLoopbackPort();
    const int deltaPort = FreeLoopbackPort();
    ASSERT_GT(gammaPort, 0);
    WriteFile(root + "/conf/nginx.conf", NginxConfig(root, gammaPort));
    WriteFile(root + "/conf/sites/delta.conf", NginxSite(root, deltaPort));

    ServerProcess server;
    // -p with a trailing slash is the prefix that the relative -c file and root www-gamma resolve
    // against. "daemon off;" keeps the master as the forked child.
    ASSERT_TRUE(server.Start({kNginx, "-p", root + "/", "-c", "conf/nginx.conf", "-g", "daemon off;"}, tmp.path(),
                             tmp / "nginx.out"));
    ASSERT_TRUE(WaitForListener("127.0.0.1", gammaPort, 15000))
        << ReadText(tmp / "nginx.out") << ReadText(root + "/error.log");

    ScanRun run = program.Run({"-w"}, tmp.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    Listing listing = ParseListing(run.output);
    // The configuration line is appended to main: 17 for root www-gamma and 19 for the /shop/
    // location root.
    const std::string main = root + "/conf/nginx.conf:";
    const std::string site = root + "/conf/sites/delta.conf:1";
    EXPECT_EQ(RootsWithOriginsIn(listing, tmp.path()), (std::vector<std::string>{
                                                           root + "/www-delta <- nginx, " + site,
                                                           root + "/www-gamma <- nginx, " + main + "17",
                                                           root + "/www-images <- nginx, " + site,
                                                           root + "/www-shop <- nginx, " + main + "19",
                                                       }))
        << run.output;
    EXPECT_TRUE(ListedOk(listing, root + "/www-gamma")) << run.output;
    for (const char* host : {"gamma.discovery.test", "www.gamma.discovery.test", "delta.discovery.test"}) {
        EXPECT_TRUE(Contains(listing.hosts, host)) << host << "\n" << run.output;
    }
    // delta's server_name includes localhost, yet it must not appear among the listed hosts.
    EXPECT_FALSE(Contains(listing.hosts, "localhost")) << run.output;
    EXPECT_NE(run.output.find(kDetectOnlyEnd), std::string::npos) << run.output;

    server.Stop();
    EXPECT_FALSE(server.Running());
}

namespace {
// The distribution's own Apache, started and stopped with its control script.
class StockApache {
public:
    // Stops Apache only if this object started it, so an Apache that was already running is left
    // alone.
    ~StockApache() { Stop(); }
    bool Start() {
        // system returns 0 only when the shell ran and apache2ctl exited with 0.
        m_started = system((std::string(kApacheCtl) + " start >/dev/null 2>&1").c_str()) == 0;
        return m_started;
    }
    void Stop() {
        if (!m_started) return;
        // Cleared first, so a second Stop, such as the destructor's, does nothing.
        m_started = false;
        system((std::string(kApacheCtl) + " stop >/dev/null 2>&1").c_str());
        // Waits up to 200 × 50 ms = 10 s for every apache2 process to disappear; the test goes on
        // even if some remain.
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
    // The stock server is started only when no apache2 process exists. Otherwise the running one
    // is used, and stock.m_started stays false.
    if (ProcessesNamed("apache2").empty()) {
        if (geteuid() != 0) GTEST_SKIP() << "starting the stock apache2 needs root";
        if (PortInUse("127.0.0.1", 80)) GTEST_SKIP() << "port 80 is taken, so the stock apache2 cannot start";
        ASSERT_TRUE(stock.Start()) << "apache2ctl start failed";
        // The pid file must name a live process within 15 s before the scanner is run.
        ASSERT_GT(WaitForPidFile("/var/run/apache2/apache2.pid", 15000), 0);
    }

    // Run from a directory without apache2.conf: the distribution's configuration directory
    // supplies the roots. "a" is automatic mode without the question at the end.
    for (const char* mode : {"-w", "a"}) {
        // Each mode is a separate run of the scanner, and each must pass the same checks on its
        // own.
        ScanRun run = program.Run({mode}, tmp.path());
        EXPECT_EQ(run.exitCode, 0) << mode << "\n" << run.output;
        Listing listing = ParseListing(run.output);
        EXPECT_TRUE(ListedOk(listing, "/var/www/html")) << mode << "\n" << run.output;
        // Any failed detection would print this message, even when some root was listed.
        EXPECT_EQ(run.output.find(kDetectFailed), std::string::npos) << mode << "\n" << run.output;
    }
}

TEST(WebServerDiscovery, WithoutAWebServerAutomaticModeReportsFailure) {
    // The scanner would find any running web server, so this test can expect failure only when
    // none is running.
    if (!WebServerProcesses().empty()) {
        GTEST_SKIP() << "a web server this test did not start is running; stop it to run this test";
    }
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    // The three invocations are no option, automatic mode "a" and detection-only "-w", and all of
    // them must fail in the same way.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a"}, {"-w"}}) {
        ScanRun run = program.Run(args, tmp.path());
        std::string label = args.empty() ? "(no option)" : args[0];
        EXPECT_EQ(run.exitCode, 2) << label << "\n" << run.output;  // no web root: an error
        EXPECT_NE(run.output.find(kDetectFailed), std::string::npos) << label << "\n" << run.output;
        // The run ends there: no path check, no scan.
        EXPECT_EQ(run.output.find("<3> Start checking website path list"), std::string::npos) << label;
        EXPECT_EQ(run.output.find(kDetectOnlyEnd), std::string::npos) << label;
    }
}

// A running nginx whose roots use set, map and $document_root is read with the variables in
// place; a root holding a variable only the server knows at request time is listed as
// unresolved with its line, and the run ends with status 2.
TEST(WebServerDiscovery, NginxVariablesInRootsAndAnUnresolvedRoot) {
    if (!fs::exists(kNginx)) GTEST_SKIP() << "nginx is not installed (scripts/install-deps installs it)";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());
    const std::string root = tmp / "nginx";
    for (const char* dir : {"conf", "tmp", "app/public", "main"}) fs::create_directories(root + "/" + dir);
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    std::ostringstream c;
    // A compact configuration whose line numbers are counted by the comments on the next lines;
    // events {} takes one line.
    c << "pid " << root << "/nginx.pid;\nerror_log " << root << "/error.log;\nevents {}\nhttp {\n access_log off;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        c << " " << temp << "_temp_path " << root << "/tmp/" << temp << ";\n";
    c << " map $host $site { default " << root << "/main; }\n"                            // line 11
      << " server {\n  listen 127.0.0.1:" << port << ";\n"                               // 12, 13
      << "  set $base " << root << "/app;\n"                                               // 14
      << "  root $base/public;\n"                                                          // 15
      << "  location /m { root $site; }\n"                                                 // 16
      << "  location /x { root $http_x_site/www; }\n"                                      // 17
      << " }\n}\n";
    // The temp directories and the app/public and main roots were created above, so the server can
    // start and the resolved roots exist.
    WriteFile(root + "/conf/nginx.conf", c.str());
    ServerProcess server;
    ASSERT_TRUE(server.Start({kNginx, "-p", root + "/", "-c", "conf/nginx.conf", "-g", "daemon off;"}, tmp.path(),
                             tmp / "nginx.out"));
    ASSERT_TRUE(WaitForListener("127.0.0.1", port, 15000)) << ReadText(tmp / "nginx.out") << ReadText(root + "/error.log");

    ScanRun run = program.Run({"-w"}, tmp.path());
    EXPECT_EQ(run.exitCode, 2) << run.output;
    const std::string conf = root + "/conf/nginx.conf:";
    EXPECT_EQ(RootsWithOriginsIn(ParseListing(run.output), tmp.path()),
              (std::vector<std::string>{root + "/app/public <- nginx, " + conf + "15",
                                        root + "/main <- nginx, " + conf + "16"}))
        << run.output;
    EXPECT_NE(run.output.find("warning: unresolved web root $http_x_site/www of nginx at " + conf +
                              "17: unknown variable $http_x_site"),
              std::string::npos)
        << run.output;
}

// A running Apache with mod_macro and mod_userdir: the roots a Use of a macro gives (with the
// Use line), and UserDir's directory for each user of this machine that has it, less the users
// disabled.
TEST(WebServerDiscovery, ApacheMacrosAndUserDirs) {
    if (!fs::exists(kApache)) GTEST_SKIP() << "apache2 is not installed (scripts/install-deps installs it)";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());
    const std::string root = tmp / "apache";
    // users/root/www is created even though root is disabled, so its absence from the listing
    // comes from the "UserDir disabled root" line and not from a missing directory.
    for (const char* dir : {"run", "site", "shop", "users/www-data/www", "users/root/www"})
        fs::create_directories(root + "/" + dir);
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    std::ostringstream c;
    c << "DefaultRuntimeDir run\nPidFile run/httpd.pid\n"
      << "LoadModule mpm_event_module /usr/lib/apache2/modules/mod_mpm_event.so\n"
      << "LoadModule authz_core_module /usr/lib/apache2/modules/mod_authz_core.so\n"
      << "LoadModule macro_module /usr/lib/apache2/modules/mod_macro.so\n"
      << "LoadModule userdir_module /usr/lib/apache2/modules/mod_userdir.so\n"
      << "Listen 127.0.0.1:" << port << "\nErrorLog error.log\nUser nobody\nGroup nogroup\n"
      << "ServerName macro.discovery.test\nDocumentRoot site\n"                                   // 11, 12
      << "<Macro VHost $name $dir>\n<VirtualHost 127.0.0.1:" << port << ">\n"                   // 13, 14
      << "ServerName $name\nDocumentRoot $dir\n</VirtualHost>\n</Macro>\n"                      // 15-18
      << "Use VHost shop.discovery.test " << root << "/shop\n"                                  // 19
      << "UserDir " << root << "/users/*/www\n"                                                  // 20
      << "UserDir disabled root\n";
    WriteFile(root + "/conf/httpd.conf", c.str());
    ServerProcess server;
    ASSERT_TRUE(server.Start({kApache, "-d", root, "-f", "conf/httpd.conf", "-D", "FOREGROUND"}, root,
                             tmp / "apache.out"));
    ASSERT_TRUE(WaitForListener("127.0.0.1", port, 15000)) << ReadText(tmp / "apache.out") << ReadText(root + "/error.log");

    ScanRun run = program.Run({"-w"}, tmp.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string conf = root + "/conf/httpd.conf:";
    // The users/www-data/www entry assumes this machine has a www-data user. The root user's
    // directory is excluded by the disabled line even though it exists.
    EXPECT_EQ(RootsWithOriginsIn(ParseListing(run.output), tmp.path()),
              (std::vector<std::string>{root + "/shop <- apache, " + conf + "19",
                                        root + "/site <- apache, " + conf + "12",
                                        root + "/users/www-data/www <- apache, " + conf + "20"}))
        << run.output;
    // The host comes from the Use line's first argument, substituted for $name in the macro.
    EXPECT_TRUE(Contains(ParseListing(run.output).hosts, "shop.discovery.test")) << run.output;
}

// A running PHP-FPM master: the directories its pools name (chdir, open_basedir, doc_root) are
// listed with their pool file and line.
TEST(WebServerDiscovery, PhpFpmPoolDirectories) {
    std::string fpm;
    // Every /usr/sbin entry whose name starts with php-fpm overwrites fpm, so the last match in
    // iteration order is used.
    for (const auto& entry : fs::directory_iterator("/usr/sbin"))
        if (entry.path().filename().string().rfind("php-fpm", 0) == 0) fpm = entry.path();
    if (fpm.empty()) GTEST_SKIP() << "php-fpm is not installed (scripts/install-deps installs it)";
    if (geteuid() != 0) GTEST_SKIP() << "the pool runs as nobody, which needs a master started as root";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());
    const std::string root = tmp / "fpm";
    for (const char* dir : {"pool.d", "app", "shared", "docs"}) fs::create_directories(root + "/" + dir);
    // Owner full access, group and others read and search, so the pool's user nobody can reach the
    // directories below.
    fs::permissions(tmp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    // The global section puts the pid file and log under root and includes every pool file in
    // pool.d.
    WriteFile(root + "/php-fpm.conf", "[global]\npid = " + root + "/fpm.pid\nerror_log = " + root +
                                          "/fpm.log\ninclude = " + root + "/pool.d/*.conf\n");
    WriteFile(root + "/pool.d/site.conf",
              "[site]\nuser = nobody\ngroup = nogroup\nlisten = 127.0.0.1:" + std::to_string(port) +
                  "\npm = static\npm.max_children = 1\n"
                  "chdir = " + root + "/app\n"                                   // line 7
                  "php_admin_value[open_basedir] = " + root + "/shared\n"          // line 8
                  "php_value[doc_root] = " + root + "/docs\n");                    // line 9
    ServerProcess server;
    // -F keeps the master in the foreground as the forked child, and -y names the configuration
    // file.
    ASSERT_TRUE(server.Start({fpm, "-F", "-y", root + "/php-fpm.conf"}, tmp.path(), tmp / "fpm.out"));
    ASSERT_TRUE(WaitForListener("127.0.0.1", port, 15000)) << ReadText(tmp / "fpm.out") << ReadText(root + "/fpm.log");

    // Only the listing is compared; this test does not check the exit code.
    ScanRun run = program.Run({"-w"}, tmp.path());
    const std::string pool = root + "/pool.d/site.conf:";
    EXPECT_EQ(RootsWithOriginsIn(ParseListing(run.output), tmp.path()),
              (std::vector<std::string>{root + "/app <- php-fpm, " + pool + "7", root + "/docs <- php-fpm, " + pool + "9",
                                        root + "/shared <- php-fpm, " + pool + "8"}))
        << run.output;
}
