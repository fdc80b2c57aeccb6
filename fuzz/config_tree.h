// A configuration file tree built from one fuzz input, for the Apache and Nginx readers.
//
// The input is text. A line "@@ <path>" starts a file at <path>, "@@ <path>/" makes a directory
// and "@@ <path> -> <target>" a symbolic link to <target>; the lines up to the next "@@ " line
// are the file's content, byte for byte. Text before the first such line is the content of the
// main file the target names. Every path is taken relative to a private temporary root: empty,
// "." and ".." components are dropped, and link targets are made absolute inside the root, so
// the readers never leave the tree through the tree itself. CheckUnique holds the checks both
// targets make on the de-duplication of what was found.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

// UniquePathList keeps entries of the list only, none of them a prefix of another, and covers
// every entry of the list by a kept prefix.
inline void CheckUnique(const CXStringList& list) {
    CXStringList unique = CWebServerDectector::UniquePathList(list);
    auto isPrefix = [](const CXString& prefix, const CXString& s) { return s.compare(0, prefix.size(), prefix) == 0; };
    for (auto a = unique.begin(); a != unique.end(); ++a) {
        bool listed = false;
        for (const CXString& s : list) listed = listed || s == *a;
        if (!listed) __builtin_trap();
        for (auto b = unique.begin(); b != unique.end(); ++b)
            if (a != b && isPrefix(*a, *b)) __builtin_trap();
    }
    for (const CXString& s : list) {
        bool covered = false;
        for (const CXString& kept : unique) covered = covered || isPrefix(kept, s);
        if (!covered) __builtin_trap();
    }
}

}  // namespace fuzz_config
