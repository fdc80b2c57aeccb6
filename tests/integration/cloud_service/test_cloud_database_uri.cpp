// The database URI and its password: /proc/PID/cmdline is readable by every local user, so a
// password on the command line is refused, and the URI comes from a file only the service's user
// can read, from the environment, or from the data directory.
#include <sys/stat.h>

#include <string>

#include "cloud_fixture.h"
#include "support/shell_command.h"

namespace cloudtest {
namespace {

using Shell = ShellCommandRun;

// The command's standard output and error together.
Shell RunShell(const std::string& command) { return RunShellCommand(command + " 2>&1"); }

// The test database's URI with a password in it (the test cluster trusts loopback, so the
// password is only carried along).
std::string WithPassword(std::string uri) {
    size_t at = uri.find('@');
    size_t scheme = uri.find("://");
    if (at == std::string::npos || scheme == std::string::npos) return uri;
    return uri.insert(at, ":s3cret");
}

TEST_F(CloudServiceTest, DatabasePasswordNeverOnTheCommandLine) {
    if (TestDatabase().empty()) GTEST_SKIP() << "runs on the PostgreSQL cluster";
    StopServer();
    const std::string program = std::string(TEVA_DIST_DIR) + "/tevacloud";
    const std::string uri = WithPassword(TestDatabase());
    const std::string file = Scratch() + "/db-uri-file";
    const std::string stats = program + " stats --data '" + Data() + "'";

    for (const std::string& exposed : {uri, TestDatabase() + "?sslmode=disable&password=s3cret"}) {
        Shell onLine = RunShell(stats + " --db '" + exposed + "'");
        EXPECT_EQ(onLine.status, 2) << exposed << ": " << onLine.out;
        EXPECT_NE(onLine.out.find("--db-file"), std::string::npos) << onLine.out;
    }
    Shell withoutPassword = RunShell(stats + " --db '" + TestDatabase() + "'");
    EXPECT_EQ(withoutPassword.status, 0) << withoutPassword.out;

    WriteFile(file, uri + "\n");
    chmod(file.c_str(), 0644);
    Shell readable = RunShell(stats + " --db-file '" + file + "'");
    EXPECT_EQ(readable.status, 2) << "a file others can read is refused: " << readable.out;

    chmod(file.c_str(), 0600);
    Shell fromFile = RunShell(stats + " --db-file '" + file + "'");
    EXPECT_EQ(fromFile.status, 0) << fromFile.out;

    Shell fromEnvironment = RunShell("TEVACLOUD_DB='" + uri + "' " + stats);
    EXPECT_EQ(fromEnvironment.status, 0) << fromEnvironment.out;

    WriteFile(Data() + "/db-uri", uri + "\n");
    chmod((Data() + "/db-uri").c_str(), 0600);
    Shell fromDataDir = RunShell(stats);
    EXPECT_EQ(fromDataDir.status, 0) << fromDataDir.out;
    EXPECT_EQ(fromDataDir.out, fromFile.out) << "the same database either way";
}

}  // namespace
}  // namespace cloudtest
