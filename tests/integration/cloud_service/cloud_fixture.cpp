// The tevacloud fixture: data directory, server process and shared helpers.
#include "cloud_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sqlite3.h>
#include <yara.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "cloud/task_access.h"
#include "support/postgres_test_db.h"

namespace cloudtest {

const char* const kEvilMarker = "TEVA_TEST_EVIL_MARKER_7f3a";
const char* const kSuspiciousMarker = "TEVA_TEST_SUSPICIOUS_MARKER_19c2";
// The rule strings must match kSuspiciousMarker and kEvilMarker character for character, because
// Sample embeds those markers in test pages. SetUp compiles this source and publishes it before
// the server starts.
const char* const kTestRules = R"(
rule test_suspicious_only { meta: scan = 0 strings: $s = "TEVA_TEST_SUSPICIOUS_MARKER_19c2" condition: $s }
rule test_evil_payload { meta: scan = 6 description = "test payload" strings: $e = "TEVA_TEST_EVIL_MARKER_7f3a" condition: $e }
rule test_decoded_asp { meta: scan = 6 strings: $d = "MCTF{SCRIPT_ENCODER}" condition: $d }
)";

namespace {

const std::string kProgram = std::string(TEVA_DIST_DIR) + "/tevacloud";

// The returned pointers point into the strings of args, so args must outlive the vector and stay
// unchanged until execv. The trailing null is the terminator that execv requires.
std::vector<char*> ArgvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// Reads one line from fd, waiting at most timeoutMs in total.
std::string ReadLine(int fd, int timeoutMs) {
    std::string line;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        // Each poll waits at most 100 ms, so the deadline is checked again often. A timeout or a
        // poll error just goes round the loop again.
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        // End of file or a read error ends the line early. The text read so far is returned,
        // without any newline.
        if (read(fd, &c, 1) != 1) break;
        if (c == '\n') break;
        line += c;
    }
    return line;
}

// Shares the current test's database URI with RunTevacloud, a free function that cannot reach the
// fixture. An empty value means the SQLite file in the data directory is used.
std::string g_database;

}  // namespace

const std::string& TestDatabase() { return g_database; }

std::string CreateTestDatabase() { return pgtest::CreateDatabase(); }
void DropTestDatabase(const std::string& uri) { pgtest::DropDatabase(uri); }

CommandResult RunTevacloud(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> full{kProgram};
    full.insert(full.end(), args.begin(), args.end());
    // "--db" is added only when "--data" appears among args. For example, {"init","--data",dir}
    // runs as tevacloud init --data dir --db uri.
    if (!g_database.empty() && std::find(args.begin(), args.end(), "--data") != args.end()) {
        full.push_back("--db");
        full.push_back(g_database);
    }
    int pipefd[2], inputfd[2];
    // A pipe failure returns the default result: status -1 and no output.
    if (pipe(pipefd) != 0) return {};
    if (pipe(inputfd) != 0) return {};
    pid_t pid = fork();
    // In the child, stdout goes to the output pipe and stdin comes from the input pipe. All four
    // original descriptors are then closed, so each pipe has only the intended ends open.
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(inputfd[0], 0);
        close(pipefd[0]);
        close(pipefd[1]);
        close(inputfd[0]);
        close(inputfd[1]);
        std::vector<char*> argv = ArgvOf(full);
        execv(kProgram.c_str(), argv.data());
        // Reached only if execv fails, so the parent reads exit status 127.
        _exit(127);
    }
    // The parent must drop its copy of the write end. Otherwise the read loop below would never
    // see end of file.
    close(pipefd[1]);
    close(inputfd[0]);
    // Inputs are a line or two, well within the pipe's buffer.
    (void)!write(inputfd[1], input.data(), input.size());
    // Closing the write end gives the child end of file on its stdin.
    close(inputfd[1]);
    CommandResult result;
    char block[4096];
    ssize_t n;
    while ((n = read(pipefd[0], block, sizeof block)) > 0) result.out.append(block, static_cast<size_t>(n));
    close(pipefd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal reports -1 instead of an exit code.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string Md5Hex(const std::string& bytes) { return md5(bytes); }
std::string HashKey(const std::string& contentHash) { return MakeHashKey(contentHash); }
// The vkey of task paths is the MD5 of the token followed directly by the task id.
std::string AccessCode(const std::string& token, const std::string& tid) { return md5(token + tid); }

std::string Proven(const std::string& token, const std::string& path, const std::string& text) {
    // The text must already be form-encoded; the code is appended as one more field.
    return text + "&vkey=" + ReportCode(token, path, text);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string MakeZip(const std::string& scratchDir, const std::vector<std::pair<std::string, std::string>>& members) {
    std::string path = scratchDir + "/archive.zip";
    // Every call uses the same file name, so each archive replaces the one made before it.
    unlink(path.c_str());
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) return {};
    for (const auto& [name, content] : members) {
        // Passing 0 means libzip does not free the buffer. The bytes are read at zip_close, and
        // members outlives that call.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        // A rejected source is not owned by the archive and is freed here, so that member is
        // simply missing. ZIP_FL_OVERWRITE means duplicate names, such as two equal contents from
        // ByHash, leave one member.
        if (zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0)
            zip_source_free(source);
    }
    // When closing fails the archive is still open and must be discarded; the caller receives an
    // empty string.
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        return {};
    }
    return ReadFile(path);
}

std::string Sample(const std::string& marker, const std::string& salt) {
    // For example, Sample("M", "a") gives "<?php\n// a\necho 'M';\n". Different salts therefore
    // give different MD5 names in ByHash.
    return "<?php\n// " + salt + "\necho '" + marker + "';\n";
}

Members ByHash(const std::vector<std::string>& contents) {
    Members members;
    for (const std::string& c : contents) members.emplace_back(Md5Hex(c), c);
    return members;
}

bool CompileRules(const std::string& source, const std::string& outPath) {
    // Initialization and finalization are paired within each call. The && chain stops at the first
    // failing step, and only objects that were created are destroyed. yr_compiler_add_string
    // returns an error count, which is why it is compared with 0.
    if (yr_initialize() != ERROR_SUCCESS) return false;
    YR_COMPILER* compiler = nullptr;
    YR_RULES* rules = nullptr;
    bool ok = yr_compiler_create(&compiler) == ERROR_SUCCESS &&
              yr_compiler_add_string(compiler, source.c_str(), nullptr) == 0 &&
              yr_compiler_get_rules(compiler, &rules) == ERROR_SUCCESS &&
              yr_rules_save(rules, outPath.c_str()) == ERROR_SUCCESS;
    if (rules) yr_rules_destroy(rules);
    if (compiler) yr_compiler_destroy(compiler);
    yr_finalize();
    return ok;
}

// The order matters. g_database is set before init so that init also gets --db. The init output
// supplies the keys. The rules are published before the server starts, so the server starts with
// the test rules.
void CloudServiceTest::SetUp() {
    char templ[] = "/tmp/tevacloud-test-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    m_dir = templ;
    // Without this variable m_database stays empty and every command uses the SQLite file in the
    // data directory.
    if (getenv("TEVA_TEST_POSTGRES_DIR")) {
        m_database = CreateTestDatabase();
        ASSERT_FALSE(m_database.empty()) << "no test database on the PostgreSQL cluster";
    }
    g_database = m_database;
    CommandResult init = RunTevacloud({"init", "--data", Data()});
    ASSERT_EQ(init.status, 0);
    std::istringstream lines(init.out);
    std::string first, second;
    std::getline(lines, first);
    std::getline(lines, second);
    // rfind(prefix, 0) == 0 is a prefix test. The substr offsets 10 and 12 below are the lengths
    // of "UpdateKey=" and "AccessToken=".
    ASSERT_EQ(first.rfind("UpdateKey=", 0), 0u) << init.out;
    ASSERT_EQ(second.rfind("AccessToken=", 0), 0u) << init.out;
    m_updateKey = first.substr(10);
    m_token = second.substr(12);
    std::string rules = m_dir + "/rules.dat";
    ASSERT_TRUE(CompileRules(kTestRules, rules));
    ASSERT_EQ(RunTevacloud({"publish-rules", "--data", Data(), rules}).status, 0);
    StartServer();
}

void CloudServiceTest::TearDown() {
    // The server is stopped first so it no longer uses the data directory or database that are
    // removed next.
    StopServer();
    DropTestDatabase(m_database);
    g_database.clear();
    if (!m_dir.empty()) {
        // mkdtemp fills the template with letters and digits only, so single quotes are enough to
        // protect the path.
        std::string command = "rm -rf '" + m_dir + "'";
        (void)!system(command.c_str());
    }
}

void CloudServiceTest::StartServer(const std::vector<std::string>& extraArgs) {
    int pipefd[2];
    ASSERT_EQ(pipe(pipefd), 0);
    std::string errLog = m_dir + "/server.err";
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pipefd[1], 1);
        // Stderr is appended to server.err, so output from several server runs in one test
        // accumulates there.
        int err = open(errLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (err >= 0) dup2(err, 2);
        close(pipefd[0]);
        close(pipefd[1]);
        // Port 0 lets the kernel pick a free port. The server's first stdout line must end in
        // ":port"; for example "...127.0.0.1:41234" yields 41234.
        std::vector<std::string> args{kProgram, "serve", "--data", Data(), "--listen", "127.0.0.1:0"};
        if (!m_database.empty()) args.insert(args.end(), {"--db", m_database});
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv = ArgvOf(args);
        execv(kProgram.c_str(), argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    m_server = pid;
    // Waits up to 15 s for that line; a partial line leads to the assertions below.
    std::string line = ReadLine(pipefd[0], 15000);
    close(pipefd[0]);
    size_t colon = line.rfind(':');
    ASSERT_NE(colon, std::string::npos) << "server did not start: " << line;
    // std::stoi throws if no digits follow the last colon.
    m_port = std::stoi(line.substr(colon + 1));
    ASSERT_GT(m_port, 0);
}

void CloudServiceTest::StopServer() {
    // This is a no-op when no server runs, so TearDown after a test that already stopped the
    // server does nothing.
    if (m_server <= 0) return;
    kill(m_server, SIGTERM);
    int status = 0;
    // Gives the server up to 100 × 50 ms = 5 s to exit after SIGTERM before it is killed.
    for (int i = 0; i < 100 && waitpid(m_server, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(m_server, &status, WNOHANG) == 0) {
        kill(m_server, SIGKILL);
        waitpid(m_server, &status, 0);
    }
    m_server = -1;
}

httplib::Client CloudServiceTest::Client() const {
    // Each call builds a new client: 5 s to connect and 10 s to read.
    httplib::Client client("127.0.0.1", m_port);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    return client;
}

std::vector<std::string> CloudServiceTest::DatabaseRows(const std::string& sql) const {
    std::vector<std::string> rows;
    if (!m_database.empty()) {
        pgtest::Query(m_database, sql, &rows);
        return rows;
    }
    sqlite3* db = nullptr;
    // The database is opened read-only, with a 5 s busy timeout because the running server may
    // hold a write lock.
    if (sqlite3_open_v2((Data() + "/cloud.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const unsigned char* t = sqlite3_column_text(st, c);
                    // Columns are joined by tabs and NULL becomes empty, so (a, NULL, 3) gives
                    // "a\t\t3". A statement that fails to prepare yields no rows and no error.
                    row += (c ? "\t" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "");
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(st);
    }
    // The handle is closed even when opening failed, because sqlite3_open_v2 can still allocate
    // one; closing a null handle does nothing.
    sqlite3_close(db);
    return rows;
}

bool CloudServiceTest::ChangeDatabase(const std::string& sql) const {
    if (!m_database.empty()) return pgtest::Query(m_database, sql);
    sqlite3* db = nullptr;
    // sqlite3_exec runs every semicolon-separated statement in order and stops at the first
    // failure.
    bool ok = sqlite3_open_v2((Data() + "/cloud.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

int CloudServiceTest::UploadArchive(const std::string& tid, const std::string& code, const std::string& zip) {
    httplib::MultipartFormDataItems items{{"fileToUpload", zip, "/tmp/" + tid + ".zip", "application/zip"}};
    // The result is -1 when no HTTP response arrived.
    auto res = Client().Post(("/index/uploadfile/tid/" + tid + "/vkey/" + code).c_str(), items);
    return res ? res->status : -1;
}

std::string CloudServiceTest::WaitForVerdict(const std::string& tid) {
    std::string path = "/backdoor/get-scan-files/tid/" + tid + "/vkey/" + AccessCode(m_token, tid);
    std::string body;
    // The loop makes at most 200 polls 50 ms apart, so it gives up after about 10 s plus request
    // time. The returned body may be empty.
    for (int i = 0; i < 200; ++i) {
        auto res = Client().Get(path.c_str());
        body = res ? res->body : "";
        if (body.find("\"done\"") != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return body;
}

std::string CloudServiceTest::NewTaskId() {
    // The generator is seeded once per process, so later tests keep drawing new ids.
    static std::mt19937_64 random(std::random_device{}());
    char id[33];
    // Each 64-bit value becomes 16 upper-case hex digits: 32 characters plus the terminator fill
    // id[33].
    snprintf(id, sizeof id, "%016llX%016llX", static_cast<unsigned long long>(random()),
             static_cast<unsigned long long>(random()));
    return id;
}

}  // namespace cloudtest
