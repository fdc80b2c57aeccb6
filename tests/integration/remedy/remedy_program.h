// End-to-end harness of the remediation tests: a private program directory with the built
// tevascan and rules of these tests, a web root that a first run scans, then handling orders
// and the cleaning question run against the findings, with the database read back.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "integration/scan/scan_program.h"
#include "support/terminal_run.h"

// Rule order decides: the confirmed rule first, then the one-shot fragment.
inline const char* const kRemedyRules = R"(
rule teva_remedy_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
rule teva_remedy_oneshot { meta: scan = 5 description = "planted assert" strings: $a = "@assert($_REQUEST['k']);" condition: $a }
)";

inline const std::string kOneShotCode = "@assert($_REQUEST['k']);";
inline const std::string kConfirmedShell = "<?php eval($_POST['c']); ?>\n";
inline const std::string kWholeOneShot = kOneShotCode + "\n";
inline const std::string kInjectedBefore = "<?php\n// shop front page\necho 'welcome';\n";
inline const std::string kInjectedAfter = "\necho 'bye';\n?>\n";
inline const std::string kInjected = kInjectedBefore + kOneShotCode + kInjectedAfter;

struct JournalRow {
    std::string file, hash, desc;
};

class RemedyProgram : public ScanProgram {
public:
    // With the sandbox's launcher, as installed: a cut PHP file must pass its php -l.
    RemedyProgram() {
        Rules(kRemedyRules);
        WithSandbox();
    }

    // Runs tevascan with the given standard input (none: end of input at once), repeating a
    // scan that another test's scan kept from starting. wrapper, when given, is a shell command
    // prefix the program runs under.
    RunOutput RunWithInput(const std::string& args, const std::string* input = nullptr,
                           const std::string& wrapper = "") const {
        RunOutput r;
        std::string stdinFile = "/dev/null";
        if (input) {
            stdinFile = file("answer.txt");
            WriteFile(stdinFile, *input);
        }
        for (int attempt = 0; attempt < 240; ++attempt) {
            ShellCommandRun run = RunShellCommand("cd '" + dir() + "' && " + wrapper + "./tevascan " + args + " <'" +
                                                  stdinFile + "' 2>'" + file("stderr.txt") + "'");
            r = {run.status, std::move(run.out), ReadFile(file("stderr.txt"))};
            bool blockedScan = r.err.find("another scan is running") != std::string::npos;
            if (!blockedScan) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return r;
    }

    // Runs tevascan on a terminal (standard input, output and error), typing input at its start;
    // repeated like RunWithInput while another test's scan holds the lock.
    template <class Stop>
    TerminalRun RunTyped(const std::vector<std::string>& args, const std::string& input, Stop&& stop,
                         int stopSignal = SIGKILL) const {
        std::vector<std::string> argv{dir() + "/tevascan"};
        argv.insert(argv.end(), args.begin(), args.end());
        TerminalRun r;
        for (int attempt = 0; attempt < 240; ++attempt) {
            r = RunOnTerminal(dir(), argv, input, 120000, stop, stopSignal);
            bool blockedScan = r.out.find("another scan is running") != std::string::npos;
            if (!blockedScan) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return r;
    }
    TerminalRun RunTyped(const std::vector<std::string>& args, const std::string& input) const {
        return RunTyped(args, input, [](const std::string&) { return false; });
    }

    // The sandbox launcher beside the program, so the deep pass runs PHP as it does when
    // installed (and takes its time over many files).
    void WithSandbox() const {
        for (const char* name : {"php", "php.ini"})
            fs::copy_file(std::string(TEVA_DIST_DIR) + "/" + name, file(name), fs::copy_options::overwrite_existing);
    }

    std::string QuarantineCopy(const std::string& content) const { return file("Quarantine/" + ContentHash(content)); }

    // Runs a statement on log.s3 (for the rows the cloud service would have confirmed).
    void Exec(const std::string& sql) const {
        sqlite3* db = nullptr;
        sqlite3_open(file("log.s3").c_str(), &db);
        sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    // Operation of the finding of path; -1 when there is none.
    int Operation(const std::string& path) const {
        int op = -1;
        Query("select Operation from BackdoorLog where FilePath='" + Quoted(path) + "'",
              [&](sqlite3_stmt* st) { op = sqlite3_column_int(st, 0); });
        return op;
    }

    std::vector<JournalRow> Journal() const {
        std::vector<JournalRow> rows;
        Query("select FileName, FileHash, BackdoorDesc from Quarantine order by id", [&](sqlite3_stmt* st) {
            auto text = [&](int c) {
                const unsigned char* t = sqlite3_column_text(st, c);
                return std::string(t ? reinterpret_cast<const char*>(t) : "");
            };
            rows.push_back({text(0), text(1), text(2)});
        });
        return rows;
    }

    int IdOf(const std::string& path) const {
        int id = -1;
        Query("select id from BackdoorLog where FilePath='" + Quoted(path) + "'",
              [&](sqlite3_stmt* st) { id = sqlite3_column_int(st, 0); });
        return id;
    }

private:
    static std::string Quoted(const std::string& s) {
        std::string out;
        for (char c : s) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out;
    }

    template <class F>
    void Query(const std::string& sql, F&& onRow) const {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file("log.s3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
                while (sqlite3_step(st) == SQLITE_ROW) onRow(st);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
};

inline bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

inline mode_t ModeOf(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
