// A fixture that owns one tevacloud data directory and server process on 127.0.0.1 with a
// port the kernel picked, plus the helpers the tests share: running operator commands,
// building zip archives, compiling a small rule file and computing access codes.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace cloudtest {

struct CommandResult {
    int status = -1;
    std::string out;
};

// Runs build/dist/tevacloud with the arguments and `input` on standard input; captures standard
// output. A command given "--data" also gets "--db" with the test's PostgreSQL database when
// the tests run on one.
CommandResult RunTevacloud(const std::vector<std::string>& args, const std::string& input = "");

// The PostgreSQL database of the current test ("" when the tests run on SQLite): with
// TEVA_TEST_POSTGRES_DIR naming a running test cluster (tests/support/postgres-test-server),
// every test gets a database of its own, dropped when it ends.
const std::string& TestDatabase();
// Creates a fresh database on the test cluster; its URI, or "" without a cluster.
std::string CreateTestDatabase();
void DropTestDatabase(const std::string& uri);

std::string Md5Hex(const std::string& bytes);
std::string HashKey(const std::string& contentHash);
std::string AccessCode(const std::string& token, const std::string& tid);
// A report's text followed by its code, as the scanner sends it.
std::string Proven(const std::string& token, const std::string& path, const std::string& text);
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);

// A zip archive (bytes) with the given (name, content) members.
std::string MakeZip(const std::string& scratchDir, const std::vector<std::pair<std::string, std::string>>& members);

using Members = std::vector<std::pair<std::string, std::string>>;
// A small PHP page printing the marker; the salt makes its content (and hash) unique.
std::string Sample(const std::string& marker, const std::string& salt);
// Archive members named by the MD5 of their content, as the scanners name them.
Members ByHash(const std::vector<std::string>& contents);

// Compiles rule source text with libyara and saves it as a compiled rule file.
bool CompileRules(const std::string& source, const std::string& outPath);

// Rules of the tests: a confirming rule on one marker, a suspicious one on another.
extern const char* const kTestRules;
extern const char* const kEvilMarker;
extern const char* const kSuspiciousMarker;

class CloudServiceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void StartServer(const std::vector<std::string>& extraArgs = {});
    void StopServer();
    httplib::Client Client() const;

    std::string Data() const { return m_dir + "/data"; }
    std::string Scratch() const { return m_dir; }

    // Rows of a query on the service's database (SQLite file or PostgreSQL), columns joined by
    // '\t'.
    std::vector<std::string> DatabaseRows(const std::string& sql) const;
    // Runs statements that change the service's database (with the service stopped).
    bool ChangeDatabase(const std::string& sql) const;

    // Uploads an archive to the task path; the HTTP status.
    int UploadArchive(const std::string& tid, const std::string& code, const std::string& zip);
    // Polls the verdict until it reports done (bounded); the last body.
    std::string WaitForVerdict(const std::string& tid);
    std::string NewTaskId();

    std::string m_dir;
    std::string m_database;  // PostgreSQL URI, or empty for the data directory's SQLite file
    std::string m_token;
    std::string m_updateKey;
    int m_port = 0;
    pid_t m_server = -1;
};

}  // namespace cloudtest
