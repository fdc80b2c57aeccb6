// End-to-end harness: a private copy of the program directory (the built tevascan, rules this
// test compiles itself, an optional hash list and profile), a temporary web root, running the
// binary and reading its console output and log.s3.
#pragma once

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yara.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "support/shell_command.h"

namespace fs = std::filesystem;

inline std::string MakeTempDir(const char* tag) {
    std::string pattern = (fs::temp_directory_path() / (std::string("teva-") + tag + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

inline void WriteFile(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Compiles rule source text into the compiled rule file at target.
inline void CompileRules(const std::string& source, const std::string& target) {
    if (yr_initialize() != ERROR_SUCCESS) throw std::runtime_error("yr_initialize");
    YR_COMPILER* compiler = nullptr;
    YR_RULES* rules = nullptr;
    bool ok = yr_compiler_create(&compiler) == ERROR_SUCCESS &&
              yr_compiler_add_string(compiler, source.c_str(), nullptr) == 0 &&
              yr_compiler_get_rules(compiler, &rules) == ERROR_SUCCESS &&
              yr_rules_save(rules, target.c_str()) == ERROR_SUCCESS;
    if (rules) yr_rules_destroy(rules);
    if (compiler) yr_compiler_destroy(compiler);
    yr_finalize();
    if (!ok) throw std::runtime_error("rule compilation failed");
}

inline std::string ContentHash(const std::string& content) { return md5(content.data(), content.size()); }

// vul.dat: 4 bytes, N1, N2 (little-endian), then 32 bytes per hash key, black list first.
inline void WriteHashList(const std::string& path, const std::vector<std::string>& black,
                          const std::vector<std::string>& white) {
    std::string data(12, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) data[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    put32(4, uint32_t(black.size()));
    put32(8, uint32_t(white.size()));
    for (const auto* list : {&black, &white})
        for (const std::string& content : *list) data += MakeHashKey(ContentHash(content));
    WriteFile(path, data);
}

struct RunOutput {
    int status = -1;
    std::string out;
    std::string err;  // kept by the runs that ask for it
    bool Has(const std::string& text) const { return out.find(text) != std::string::npos; }
    // Every text appears, in this order.
    bool InOrder(const std::vector<std::string>& texts) const {
        size_t at = 0;
        for (const std::string& t : texts) {
            size_t found = out.find(t, at);
            if (found == std::string::npos) return false;
            at = found + t.size();
        }
        return true;
    }
};

struct Finding {
    std::string path, type, suggest, hash, description;
    int yaraType;
};

class ScanProgram {
public:
    ScanProgram() : m_dir(MakeTempDir("prog")), m_web(MakeTempDir("web")) {
        fs::copy_file(std::string(TEVA_DIST_DIR) + "/tevascan", m_dir + "/tevascan");
    }
    ~ScanProgram() {
        std::error_code ec;
        fs::remove_all(m_dir, ec);
        fs::remove_all(m_web, ec);
    }
    ScanProgram(const ScanProgram&) = delete;
    ScanProgram& operator=(const ScanProgram&) = delete;

    const std::string& dir() const { return m_dir; }
    const std::string& web() const { return m_web; }
    std::string web(const std::string& rel) const { return m_web + "/" + rel; }
    std::string file(const std::string& rel) const { return m_dir + "/" + rel; }

    void Rules(const std::string& source) { CompileRules(source, file("static.dat")); }
    // The sandbox launcher and its settings beside the program, as an installed program has them
    // (runs PHP in the deep pass and checks that a cut page still compiles).
    void WithSandbox() {
        for (const char* name : {"php", "php.ini"})
            fs::copy_file(std::string(TEVA_DIST_DIR) + "/" + name, file(name), fs::copy_options::overwrite_existing);
    }
    std::string Put(const std::string& rel, const std::string& content) {
        WriteFile(web(rel), content);
        return web(rel);
    }

    // Runs "tevascan <args>" from the program directory (or from cwd) with no terminal input,
    // under wrapper when one is given. Another scan holding the machine's single-instance lock
    // ends a run before the count; such runs are repeated (other tests run the program at the
    // same time).
    RunOutput Run(const std::string& args, const std::string& cwd = "", const std::string& wrapper = "") const {
        RunOutput r;
        for (int attempt = 0; attempt < 240; ++attempt) {
            r = RunOnce(args, cwd, wrapper);
            if (r.err.find("another scan is running") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        return r;
    }

    std::vector<Finding> Findings() const {
        std::vector<Finding> rows;
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(file("log.s3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return rows;
        }
        sqlite3_stmt* st = nullptr;
        const char* sql = "select FilePath,BackdoorType,Suggest,FileHash,YaraType,Description from BackdoorLog order by FilePath";
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            auto text = [&](int col) {
                const unsigned char* t = sqlite3_column_text(st, col);
                return std::string(t ? reinterpret_cast<const char*>(t) : "");
            };
            while (sqlite3_step(st) == SQLITE_ROW)
                rows.push_back({text(0), text(1), text(2), text(3), text(5), sqlite3_column_int(st, 4)});
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return rows;
    }

    // One run, not repeated when another scan holds the lock.
    RunOutput RunOnce(const std::string& args, const std::string& cwd, const std::string& wrapper) const {
        std::string errFile = m_dir + "/stderr.txt";
        ShellCommandRun run = RunShellCommand("cd '" + (cwd.empty() ? m_dir : cwd) + "' && " + wrapper + " '" + m_dir +
                                              "/tevascan' " + args + " </dev/null 2>'" + errFile + "'");
        return {run.status, std::move(run.out), ReadFile(errFile)};
    }

private:
    std::string m_dir;
    std::string m_web;
};
