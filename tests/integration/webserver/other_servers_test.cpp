// Detection-only mode against real Tomcat, lighttpd and Caddy servers started here, each with
// its own configuration and web roots in a temporary directory: every root served is listed
// with its origin, and a server whose configuration cannot be read makes the run say so and
// end with status 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "server_process.h"
#include "tevascan_run.h"
#include "unit/discovery/discovery_test_util.h"

using namespace webserver_test;
using discovery_test::TempDir;
using discovery_test::WriteFile;
namespace fs = std::filesystem;

namespace {
const char* const kJava = "/usr/bin/java";
const char* const kTomcatHome = "/usr/share/tomcat10";
const char* const kLighttpd = "/usr/sbin/lighttpd";
const char* const kCaddy = "/usr/bin/caddy";
const char* const kUnreadWarning = "is running, but its web roots could not be read from ";

std::string TomcatServerXml(int port) {
    std::ostringstream c;
    c << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<Server port=\"-1\" shutdown=\"SHUTDOWN\">\n"
      << "  <Service name=\"Catalina\">\n"
      << "    <Connector port=\"" << port << "\" address=\"127.0.0.1\" protocol=\"HTTP/1.1\"/>\n"
      << "    <Engine name=\"Catalina\" defaultHost=\"localhost\">\n"
      << "      <Host name=\"localhost\" appBase=\"apps\" unpackWARs=\"false\" autoDeploy=\"false\">\n"
      << "        <Context path=\"/outside\" docBase=\"${catalina.base}/../outside-app\"/>\n"
      << "      </Host>\n"
      << "    </Engine>\n"
      << "  </Service>\n"
      << "</Server>\n";
    return c.str();
}
}  // namespace

// The JVM is slow to start, so one Tomcat serves the whole check.
TEST(OtherServerDiscovery, TomcatWithItsOwnCatalinaBase) {
    // Skips when either the Tomcat bootstrap jar or the java binary is missing.
    if (!fs::exists(std::string(kTomcatHome) + "/bin/bootstrap.jar") || !fs::exists(kJava)) {
        GTEST_SKIP() << "tomcat10 is not installed (scripts/install-deps installs it)";
    }
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    const std::string base = tmp / "tomcat";
    // Creates the catalina.base tree the server writes into, plus the ROOT application under
    // appBase.
    for (const char* dir : {"apps/ROOT", "logs", "temp", "work"}) fs::create_directories(base + "/" + dir);
    fs::create_directories(tmp / "outside-app");
    // A non-positive value means no free port was found.
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    WriteFile(base + "/conf/server.xml", TomcatServerXml(port));
    // Tomcat's default web.xml is copied from the system install, and copy_file throws if it is
    // absent.
    fs::copy_file("/etc/tomcat10/web.xml", base + "/conf/web.xml");
    WriteFile(base + "/apps/ROOT/index.jsp", "<%= 1 + 1 %>\n");

    const std::string bin = std::string(kTomcatHome) + "/bin/";
    ServerProcess server;
    // Starts the JVM directly with Tomcat's bootstrap class path. -Xshare:auto and
    // -XX:TieredStopAtLevel=1 are JVM options that shorten startup.
    ASSERT_TRUE(server.Start({kJava, "-Xshare:auto", "-XX:TieredStopAtLevel=1",
                              "-Dcatalina.base=" + base, std::string("-Dcatalina.home=") + kTomcatHome,
                              "-Djava.io.tmpdir=" + base + "/temp", "-cp",
                              bin + "bootstrap.jar:" + bin + "tomcat-juli.jar",
                              "org.apache.catalina.startup.Bootstrap", "start"},
                             base, tmp / "tomcat.out"));
    // Waits much longer than the 15000 given to lighttpd and Caddy, because the JVM starts slowly.
    ASSERT_TRUE(WaitForListener("127.0.0.1", port, 90000)) << ReadText(tmp / "tomcat.out");

    ScanRun run = program.Run({"-w"}, tmp.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string xml = base + "/conf/server.xml:";
    // The outside root is listed as written, ${catalina.base} replaced by base and "/../" kept
    // rather than resolved.
    EXPECT_EQ(RootsWithOriginsIn(ParseListing(run.output), tmp.path()),
              (std::vector<std::string>{
                  base + "/../outside-app <- tomcat, " + xml + "7",
                  base + "/apps <- tomcat, " + xml + "6",
              }))
        << run.output;
}

TEST(OtherServerDiscovery, LighttpdWithConditionsAndIncludesThenUnreadable) {
    if (!fs::exists(kLighttpd)) GTEST_SKIP() << "lighttpd is not installed (scripts/install-deps installs it)";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    const std::string dir = tmp / "lighttpd";
    for (const char* sub : {"www", "www-blog", "www-extra"}) fs::create_directories(dir + "/" + sub);
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    WriteFile(dir + "/lighttpd.conf",
              "server.modules = ( \"mod_alias\" )\n"
              "var.base = \"" + dir + "\"\n"
              "server.document-root = var.base + \"/www\"\n"
              "server.bind = \"127.0.0.1\"\n"
              "server.port = " + std::to_string(port) + "\n"
              "server.errorlog = var.base + \"/error.log\"\n"
              "$HTTP[\"host\"] == \"blog.discovery.test\" {\n"
              "    server.document-root = var.base + \"/www-blog\"\n"
              "}\n"
              "include \"extra.conf\"\n");
    WriteFile(dir + "/extra.conf",
              "$HTTP[\"url\"] =~ \"^/extra/\" {\n  alias.url = ( \"/extra/\" => \"" + dir + "/www-extra/\" )\n}\n");

    ServerProcess server;
    // -D keeps lighttpd in the foreground, so the process started here is the server itself.
    ASSERT_TRUE(server.Start({kLighttpd, "-D", "-f", dir + "/lighttpd.conf"}, dir, tmp / "lighttpd.out"));
    ASSERT_TRUE(WaitForListener("127.0.0.1", port, 15000)) << ReadText(tmp / "lighttpd.out");

    ScanRun run = program.Run({"-w"}, tmp.path());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    Listing listing = ParseListing(run.output);
    EXPECT_EQ(RootsWithOriginsIn(listing, tmp.path()), (std::vector<std::string>{
                                                           dir + "/www <- lighttpd, " + dir + "/lighttpd.conf:3",
                                                           dir + "/www-blog <- lighttpd, " + dir + "/lighttpd.conf:8",
                                                           dir + "/www-extra <- lighttpd, " + dir + "/extra.conf:2",
                                                       }))
        << run.output;
    // The host name from the $HTTP["host"] condition is reported among the listing's hosts.
    EXPECT_NE(std::find(listing.hosts.begin(), listing.hosts.end(), "blog.discovery.test"), listing.hosts.end());

    // The configuration goes away while the server runs: the run says which server and file,
    // and ends with status 2 instead of scanning less in silence.
    fs::rename(dir + "/lighttpd.conf", dir + "/moved.conf");
    run = program.Run({"-w"}, tmp.path());
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_NE(run.output.find(std::string("lighttpd ") + kUnreadWarning + dir + "/lighttpd.conf"), std::string::npos)
        << run.output;
    EXPECT_EQ(RootsWithOriginsIn(ParseListing(run.output), tmp.path()), std::vector<std::string>{}) << run.output;
}

TEST(OtherServerDiscovery, CaddyWithACaddyfileAndWithJson) {
    if (!fs::exists(kCaddy)) GTEST_SKIP() << "caddy is not installed (scripts/install-deps installs it)";
    TempDir tmp;
    ProgramDir program(tmp / "program");
    ASSERT_TRUE(program.Ready());

    const std::string dir = tmp / "caddy";
    for (const char* sub : {"www", "www-api", "data", "config"}) fs::create_directories(dir + "/" + sub);
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const std::string site = "http://127.0.0.1:" + std::to_string(port);
    WriteFile(dir + "/Caddyfile", "{\n\tadmin off\n\tstorage file_system " + dir + "/data\n}\n\n" + site +
                                      " {\n\troot * www\n\troot /api/* " + dir + "/www-api\n\tfile_server\n}\n");
    WriteFile(dir + "/caddy.json",
              "{\"admin\": {\"disabled\": true},\n \"apps\": {\"http\": {\"servers\": {\"s\": {\"listen\": [\"127.0.0.1:" +
                  std::to_string(port) + "\"],\n  \"routes\": [{\"handle\": [\n   {\"handler\": \"file_server\", \"root\": \"" +
                  dir + "/www\"}]}]}}}}}\n");

    // The server runs from its own directory with its data kept there; the environment is
    // passed through env so the process is the server itself.
    const std::vector<std::string> env = {"/usr/bin/env", "HOME=" + dir, "XDG_DATA_HOME=" + dir + "/data",
                                          "XDG_CONFIG_HOME=" + dir + "/config", kCaddy, "run"};
    // Each case is the server's extra arguments and the roots the listing must show for it.
    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> roots;
    } cases[] = {
        {{"--config", dir + "/Caddyfile", "--adapter", "caddyfile"},
         {dir + "/www <- caddy, " + dir + "/Caddyfile:7", dir + "/www-api <- caddy, " + dir + "/Caddyfile:8"}},
        {{"--config", dir + "/caddy.json"}, {dir + "/www <- caddy, " + dir + "/caddy.json:4"}},
    };
    // Both cases reuse one port. Each server is stopped at the end of its iteration before the
    // next one starts listening.
    for (const Case& c : cases) {
        std::vector<std::string> argv = env;
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        ServerProcess server;
        ASSERT_TRUE(server.Start(argv, dir, tmp / "caddy.out"));
        ASSERT_TRUE(WaitForListener("127.0.0.1", port, 15000)) << ReadText(tmp / "caddy.out");
        ScanRun run = program.Run({"-w"}, tmp.path());
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(RootsWithOriginsIn(ParseListing(run.output), tmp.path()), c.roots) << run.output;
        // Stops this server so the next case can bind the same port.
        server.Stop();
    }
}
