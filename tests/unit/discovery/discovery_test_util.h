// Helpers of the discovery tests: a temporary directory that removes itself, small file
// writers, and list comparisons that ignore directory-listing order.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery/config_files.h"
#include "kolt/stdxstringList.h"

namespace discovery_test {

// Makes a uniquely named directory under TMPDIR, or /tmp when that is unset or empty, and removes
// it with everything in it on destruction; copying is deleted so only one object removes it.
class TempDir {
public:
    TempDir() {
        const char* base = getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/teva-discovery-XXXXXX";
        // mkdtemp replaces the XXXXXX in place, so it needs a writable, NUL-terminated copy of the
        // pattern.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data())) m_path = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code overload keeps a removal failure from throwing out of the destructor.
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    // Joins with a single slash and returns a plain string, so results compare directly with
    // expected text.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Parent directories are made first. Binary mode writes NUL bytes and newlines unchanged, and
// trunc replaces earlier content, which lets tests rewrite a file between cases.
inline void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::vector<std::string> ToVector(const CXStringList& list) {
    return std::vector<std::string>(list.begin(), list.end());
}

inline std::vector<std::string> Sorted(const CXStringList& list) {
    std::vector<std::string> v = ToVector(list);
    std::sort(v.begin(), v.end());
    return v;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// TEVA_FIXTURES_DIR must be defined at compile time.
inline std::string Fixture(const std::string& name) {
    return std::string(TEVA_FIXTURES_DIR) + "/discovery/" + name;
}

// A root as "path <- file:line", the file relative to base, so a table reads at a glance.
inline std::vector<std::string> Described(const std::vector<FoundRoot>& roots, const std::string& base) {
    std::vector<std::string> out;
    for (const FoundRoot& r : roots) {
        // The file is shortened only when it starts with base followed by a slash: with base /t,
        // /t/conf/x becomes conf/x, while /t2/x stays whole.
        std::string file = r.file.compare(0, base.size() + 1, base + "/") == 0 ? r.file.substr(base.size() + 1) : r.file;
        out.push_back(r.path + " <- " + file + ":" + std::to_string(r.line));
    }
    return out;
}

}  // namespace discovery_test
