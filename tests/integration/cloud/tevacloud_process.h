// The real tevacloud for one test: an initialised data directory, the operator's commands, and
// a server process on 127.0.0.1 with a port the kernel picked. Also a silent listener that
// accepts connections and never answers (a stalled service).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

struct CommandOutput {
    int status = -1;
    std::string out;
};

inline CommandOutput RunCommand(const std::vector<std::string>& args) {
    CommandOutput r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

class Tevacloud {
public:
    // database: a PostgreSQL URI passed as --db to every command, or empty for the data
    // directory's SQLite file. Without initialise the directory is taken as it is (a second
    // node given a copy of the first one's keys and token).
    explicit Tevacloud(const std::string& dataDir, std::string database = "", bool initialise = true)
        : m_data(dataDir), m_database(std::move(database)) {
        // Without initialisation the directory is used as it is, and the token and update key stay
        // empty because no init output is parsed.
        if (!initialise) return;
        // init prints key=value lines. The prefix lengths 10 and 12 below are those of
        // "UpdateKey=" and "AccessToken=". A key missing from the output leaves its string empty,
        // which the fleet test asserts against for the token.
        CommandOutput init = Command({"init"});
        std::istringstream lines(init.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("UpdateKey=", 0) == 0) m_updateKey = line.substr(10);
            if (line.rfind("AccessToken=", 0) == 0) m_token = line.substr(12);
        }
    }
    // Stopping in the destructor means a failing assertion still ends the server process.
    ~Tevacloud() { Stop(); }

    // Builds "tevacloud <sub> --data <dir> <rest> [--db <uri>]". For example, {"publish-rules", f}
    // becomes tevacloud publish-rules --data dir f --db uri. args.at(0) throws on an empty list.
    CommandOutput Command(std::vector<std::string> args) {
        std::vector<std::string> full{std::string(TEVA_DIST_DIR) + "/tevacloud", args.at(0), "--data", m_data};
        full.insert(full.end(), args.begin() + 1, args.end());
        if (!m_database.empty()) full.insert(full.end(), {"--db", m_database});
        return RunCommand(full);
    }

    // Runs serve on a kernel-chosen port and learns that port from the first line the server
    // prints. It returns false when no line with a colon arrives.
    bool Start(const std::vector<std::string>& extra = {}) {
        int fds[2];
        if (pipe(fds) != 0) return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(fds[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            close(fds[0]);
            close(fds[1]);
            std::vector<std::string> args{std::string(TEVA_DIST_DIR) + "/tevacloud", "serve", "--data", m_data,
                                          "--listen", "127.0.0.1:0"};
            if (!m_database.empty()) args.insert(args.end(), {"--db", m_database});
            args.insert(args.end(), extra.begin(), extra.end());
            std::vector<char*> argv;
            // The child owns args, so data() gives execv the non-const char pointers it needs
            // without casting.
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // The parent must drop its write end, or reads on the pipe never see end of file once the
        // server dies.
        close(fds[1]);
        std::string line;
        char c;
        pollfd pfd{fds[0], POLLIN, 0};
        // Reads one byte at a time so nothing past the first newline is consumed. Each byte waits
        // at most 15 s, so a silent server makes Start fail instead of hanging.
        while (line.find('\n') == std::string::npos && poll(&pfd, 1, 15000) > 0 && read(fds[0], &c, 1) == 1)
            line += c;
        close(fds[0]);
        size_t colon = line.rfind(':');
        if (colon == std::string::npos) return false;
        m_port = std::stoi(line.substr(colon + 1));
        return m_port > 0;
    }

    void Stop() {
        // m_pid is -1 when no server was started or after an earlier Stop, so the destructor's
        // call is then a no-op.
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        // Allows up to 100 × 50 ms = 5 s for a clean SIGTERM exit before escalating to SIGKILL.
        for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // If the loop already reaped the child, this waitpid returns -1 rather than 0, so no kill
        // is sent.
        if (waitpid(m_pid, &status, WNOHANG) == 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
    }

    // Only meaningful after a successful Start; before that the port is 0.
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    int Port() const { return m_port; }
    const std::string& Token() const { return m_token; }
    const std::string& UpdateKey() const { return m_updateKey; }
    std::string DistFile(const std::string& name) const { return m_data + "/dist/" + name; }

    // Rows of a query on the service's database, each as its columns joined by '\t'.
    std::vector<std::string> Rows(const std::string& sql) const {
        std::vector<std::string> rows;
        sqlite3* db = nullptr;
        // Always reads the data directory's cloud.db read-only, whatever m_database holds.
        if (sqlite3_open_v2((m_data + "/cloud.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            // Close runs even on failure because open may still have allocated a handle.
            sqlite3_close(db);
            return rows;
        }
        // Waits up to 5 s on a lock held by a running server instead of failing at once.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                std::string row;
                for (int i = 0; i < sqlite3_column_count(st); ++i) {
                    const unsigned char* t = sqlite3_column_text(st, i);
                    if (i) row += '\t';
                    // NULL columns become empty text, so a row with a null middle column reads
                    // "a\t\tc".
                    row += t ? reinterpret_cast<const char*>(t) : "";
                }
                rows.push_back(row);
            }
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

private:
    std::string m_data;
    std::string m_database;
    std::string m_token, m_updateKey;
    // -1 means no server is running; otherwise it is the child that Stop must signal and reap.
    pid_t m_pid = -1;
    int m_port = 0;
};

