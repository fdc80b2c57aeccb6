// Runs the built scanner as the operator would and reads back its listing and database.
#include "tevascan_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include <sqlite3.h>

#include "kolt/cfree.h"

namespace webserver_test {
namespace fs = std::filesystem;

ProgramDir::ProgramDir(const std::string& dir) : m_dir(dir) {
    std::error_code ec;
    // Errors here are collected in ec and ignored; Ready reports the outcome afterwards.
    fs::create_directories(dir, ec);
    // The scanner, the data files it checks for at start and the sandbox launcher (without it a
    // scan that should run a PHP file names it as not scanned and ends with status 2); the
    // database is created fresh.
    for (const char* name : {"tevascan", "static.dat", "vul.dat", "php", "php.ini"}) {
        fs::path from = fs::path(TEVA_DIST_DIR) / name;
        // Only the listed files that exist are copied. Ready checks only the scanner, so a missing
        // data file shows up later in the run's output. overwrite_existing lets a ProgramDir be
        // built over a directory used before.
        if (fs::exists(from)) fs::copy_file(from, fs::path(dir) / name, fs::copy_options::overwrite_existing, ec);
    }
    m_ready = fs::exists(fs::path(dir) / "tevascan");
}

ScanRun ProgramDir::Run(const std::vector<std::string>& args, const std::string& cwd, int timeoutMs) const {
    ScanRun run;
    int pipeFds[2];
    // Both pipe ends are close-on-exec, so the scanner keeps neither. The copies dup2 puts on
    // descriptors 1 and 2 do not carry the flag and stay open.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return run;
    std::string program = m_dir + "/tevascan";
    pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        // stdin comes from /dev/null, so a question the scanner asks reads end of file instead of
        // waiting. stdout and stderr share one pipe, which keeps their lines in the order they
        // were written.
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(pipeFds[1], 1);
        dup2(pipeFds[1], 2);
        if (chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // The parent's copy of the write end must be closed, or read would never see end of file.
    close(pipeFds[1]);

    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string raw;
    char buf[4096];
    for (;;) {
        // Recomputed on every turn, so poll waits only until the overall deadline. For example,
        // with timeoutMs 60000 and 59990 ms already spent, poll waits at most 10 ms.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        pollfd p{pipeFds[0], POLLIN, 0};
        // A poll timeout loops back to the deadline check, which then kills the child.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        ssize_t n = read(pipeFds[0], buf, sizeof(buf));
        // Read returns 0 once every writer has closed the pipe, which normally means the scanner
        // has exited.
        if (n <= 0) break;
        raw.append(buf, static_cast<size_t>(n));
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // exitCode is -1 when the child ended by a signal, including the SIGKILL sent at the deadline.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.output = StripColour(raw);
    return run;
}

std::vector<std::string> ProgramDir::HostListRows() const {
    std::vector<std::string> rows;
    sqlite3* raw = nullptr;
    std::string path = m_dir + "/log.s3";
    // The database is opened read-only, so a missing database gives no rows instead of a new empty
    // file. A failed open may still return a handle, so it is closed here because the guard does
    // not yet own it.
    if (sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(raw);
        return rows;
    }
    std::unique_ptr<sqlite3, CFree<sqlite3_close>> db(raw);
    sqlite3_stmt* stmtRaw = nullptr;
    if (sqlite3_prepare_v2(db.get(), "select host from HostList order by id", -1, &stmtRaw, nullptr) != SQLITE_OK) {
        return rows;
    }
    std::unique_ptr<sqlite3_stmt, CFree<sqlite3_finalize>> stmt(stmtRaw);
    while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(stmt.get(), 0);
        // A NULL host becomes an empty string, so the list keeps one entry per row.
        rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
    }
    return rows;
}

std::string StripColour(const std::string& text) {
    // Removes terminal SGR sequences: ESC, '[', digits or semicolons, then 'm'.
    static const std::regex escape("\x1b\\[[0-9;]*m");
    return std::regex_replace(text, escape, "");
}

Listing ParseListing(const std::string& output) {
    // regex_search lets text come before "[n]", and $ anchors each pattern to the end of the line.
    static const std::regex hostLine(R"(\[\d+\] host\((.*)\)$)");
    static const std::regex rootLine(R"(\[\d+\] checking\((.*)\)\s+(OK|FAILED)$)");
    static const std::regex originLine(R"(\[\d+\] root\((.*)\) from (.*)$)");
    Listing listing;
    std::istringstream in(output);
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, hostLine)) {
            listing.hosts.push_back(m[1]);
        } else if (std::regex_search(line, m, originLine)) {
            listing.origins.emplace_back(m[1], m[2]);
        } else if (std::regex_search(line, m, rootLine)) {
            listing.roots.push_back(m[1]);
            // roots and rootOk are always appended together, so equal indexes refer to the same
            // checking line.
            listing.rootOk.push_back(m[2] == "OK");
        }
    }
    return listing;
}

std::vector<std::string> RootsWithOriginsIn(const Listing& listing, const std::string& dir) {
    std::vector<std::string> roots;
    for (const auto& [root, origin] : listing.origins) {
        // Appending "/" keeps a sibling such as dir + "x" from matching. Sorting lets tests
        // compare lists without depending on the order of the listing.
        if (root == dir || root.starts_with(dir + "/")) roots.push_back(root + " <- " + origin);
    }
    std::sort(roots.begin(), roots.end());
    return roots;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    // A file that cannot be opened contributes nothing, so the result is an empty string.
    s << in.rdbuf();
    return s.str();
}

}  // namespace webserver_test
