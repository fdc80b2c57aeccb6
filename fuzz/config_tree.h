// A configuration file tree built from one fuzz input, for the configuration readers.
//
// The input is text. A line "@@ <path>" starts a file at <path>, "@@ <path>/" makes a directory
// and "@@ <path> -> <target>" a symbolic link to <target>; the lines up to the next "@@ " line
// are the file's content, byte for byte. Text before the first such line is the content of the
// main file the target names. Every path is taken relative to a private temporary root: empty,
// "." and ".." components are dropped, and link targets are made absolute inside the root, so
// the readers never leave the tree through the tree itself. CheckReader holds the checks every
// reader target makes on what was found.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <initializer_list>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "discovery/config_readers.h"
#include "discovery/web_server_detector.h"

namespace fuzz_config {

constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxDepth = 8;
constexpr size_t kMaxComponent = 64;

class CConfigTree {
public:
    CConfigTree() {
        // Rebuilding the tree per input is many times faster in memory than on a disk.
        const char* base = getenv("TMPDIR");
        std::error_code ec;
        if (!base || !*base) base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/teva-fuzz-config-XXXXXX";
        if (!mkdtemp(pattern.data())) abort();
        m_root = pattern;
    }
    ~CConfigTree() {
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }
    CConfigTree(const CConfigTree&) = delete;
    CConfigTree& operator=(const CConfigTree&) = delete;

    const std::string& Root() const { return m_root; }
    std::string operator/(const std::string& relative) const { return m_root + "/" + relative; }

    // Empties the root and builds the tree the input describes. rewrite, when given, turns each
    // file's content into what is written (the Nginx target re-roots its include lines).
    template <typename Rewrite>
    void Build(std::string_view input, const std::string& mainFile, Rewrite rewrite) {
        Clear();
        std::string path = mainFile, content;
        bool inFile = true;
        size_t entries = 0;
        auto flush = [&] {
            if (inFile && !path.empty()) WriteFile(path, rewrite(content));
            content.clear();
        };
        size_t pos = 0;
        while (pos < input.size()) {
            size_t end = input.find('\n', pos);
            size_t next = end == std::string_view::npos ? input.size() : end + 1;
            std::string_view line = input.substr(pos, next - pos);
            pos = next;
            if (!line.starts_with("@@ ")) {
                content.append(line);
                continue;
            }
            flush();
            inFile = false;
            if (++entries > kMaxEntries) continue;
            std::string_view header = line.substr(3);
            while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) header.remove_suffix(1);
            size_t arrow = header.find(" -> ");
            if (arrow != std::string_view::npos) {
                MakeLink(Clean(header.substr(0, arrow)), Clean(header.substr(arrow + 4)));
            } else if (header.ends_with('/')) {
                MakeDirectory(Clean(header));
            } else {
                path = Clean(header);
                inFile = true;
            }
        }
        flush();
    }

private:
    // The path's components joined by '/', without empty, "." and ".." ones; empty when nothing
    // usable is left or the path is too deep.
    static std::string Clean(std::string_view path) {
        std::string out;
        size_t depth = 0;
        while (!path.empty()) {
            size_t slash = path.find('/');
            std::string_view part = path.substr(0, slash);
            path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
            if (part.empty() || part == "." || part == ".." || part.find('\0') != std::string_view::npos) continue;
            if (++depth > kMaxDepth) return std::string();
            if (!out.empty()) out += '/';
            out.append(part.substr(0, kMaxComponent));
        }
        return out;
    }

    void Clear() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_root, ec))
            std::filesystem::remove_all(entry.path(), ec);
    }

    void MakeParents(const std::string& relative) {
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(*this / relative).parent_path(), ec);
    }

    void WriteFile(const std::string& relative, const std::string& content) {
        if (relative.empty()) return;
        MakeParents(relative);
        std::ofstream out(*this / relative, std::ios::binary | std::ios::trunc);
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }

    void MakeDirectory(const std::string& relative) {
        if (relative.empty()) return;
        std::error_code ec;
        std::filesystem::create_directories(*this / relative, ec);
    }

    void MakeLink(const std::string& relative, const std::string& target) {
        if (relative.empty()) return;
        MakeParents(relative);
        std::string absolute = target.empty() ? m_root : *this / target;
        if (symlink(absolute.c_str(), (*this / relative).c_str()) != 0) return;
    }

    std::string m_root;
};

// Lines that name other files (any of the keywords, in any letter case) get the tree's root
// before every absolute path and have ".." broken up, so a reader never leaves the tree.
inline std::string KeepPathsInTree(const std::string& content, const std::string& root,
                                   std::initializer_list<const char*> keywords) {
    std::string out;
    size_t pos = 0;
    while (pos < content.size()) {
        size_t end = content.find('\n', pos);
        size_t next = end == std::string::npos ? content.size() : end + 1;
        std::string line = content.substr(pos, next - pos);
        pos = next;
        std::string lower = line;
        for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        bool names = false;
        for (const char* keyword : keywords) names = names || lower.find(keyword) != std::string::npos;
        if (names) {
            for (size_t dots; (dots = line.find("..")) != std::string::npos;) line[dots + 1] = '_';
            for (size_t i = line.size(); i-- > 0;) {
                if (line[i] == '/' && (i == 0 || strchr(" \t\"'`", line[i - 1]))) line.insert(i, root);
            }
        }
        out += line;
    }
    return out;
}

// UniqueRoots keeps roots of the list only, none of them covering another, and covers every
// root of the list by a kept one; the same for the string list form.
inline void CheckUnique(const std::vector<FoundRoot>& roots) {
    std::vector<FoundRoot> unique = CWebServerDectector::UniqueRoots(roots);
    auto bare = [](std::string p) {
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        return p;
    };
    for (size_t a = 0; a < unique.size(); ++a) {
        bool listed = false;
        for (const FoundRoot& r : roots) listed = listed || (bare(r.path) == unique[a].path && r.file == unique[a].file);
        if (!listed) __builtin_trap();
        for (size_t b = 0; b < unique.size(); ++b)
            if (a != b && PathCovers(unique[a].path, unique[b].path)) __builtin_trap();
    }
    for (const FoundRoot& r : roots) {
        bool covered = false;
        for (const FoundRoot& kept : unique) covered = covered || PathCovers(kept.path, bare(r.path));
        if (!covered) __builtin_trap();
    }
}

// What every reader target checks: the same answer on a second read, an error exactly when
// the read failed, absolute roots with an origin, host names with a dot, and de-duplication.
template <typename ReadOnce>
void CheckReader(ReadOnce read) {
    ConfigFindings first, second;
    std::string error1, error2;
    bool ok1 = read(first, error1);
    bool ok2 = read(second, error2);
    if (ok1 != ok2 || error1 != error2 || !(first.roots == second.roots) || first.hosts != second.hosts)
        __builtin_trap();
    if (ok1 != error1.empty()) __builtin_trap();
    for (const FoundRoot& root : first.roots)
        if (root.path.empty() || root.path[0] != '/' || root.server.empty() || root.file.empty()) __builtin_trap();
    for (const std::string& host : first.hosts)
        if (host.find('.') == std::string::npos) __builtin_trap();
    CheckUnique(first.roots);
}

}  // namespace fuzz_config
