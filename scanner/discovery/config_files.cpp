// Shared pieces of the configuration readers: bounded file reading, paths and include patterns.
#include "discovery/config_files.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace {
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

// Appends the regular files below dir in the order the iterator yields them; the caller sorts
// them. An error opening dir or advancing the walk ends it quietly, keeping what was gathered so
// far, and an entry whose type cannot be read is skipped.
void ListFilesBelow(const std::string& dir, std::vector<std::string>& files) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Entries at depth 17 are skipped and not entered, so nothing deeper is ever reached;
        // files down to depth 16 below dir are kept.
        if (it.depth() > 16) {
            it.disable_recursion_pending();
            continue;
        }
        std::error_code fileEc;
        if (it->is_regular_file(fileEc)) files.push_back(it->path().string());
    }
}
}  // namespace

// Only paths that are absolute after tidying are kept; relative or empty ones are dropped without
// a report. Unlike hosts and unresolved entries, duplicate roots are all kept.
void ConfigFindings::AddRoot(std::string path, const std::string& server, const std::string& file, int line) {
    path = TidyPath(path);
    if (path.empty() || path[0] != '/') return;
    roots.push_back({std::move(path), server, file, line});
}

void ConfigFindings::AddUnresolved(const std::string& value, const std::string& server, const std::string& file,
                                   int line, const std::string& reason) {
    UnresolvedRoot root{value, server, file, line, reason};
    // A duplicate is equal in all five fields, so the same value reported from another line is
    // kept again.
    if (std::find(unresolved.begin(), unresolved.end(), root) == unresolved.end()) unresolved.push_back(root);
}

void ConfigFindings::AddHost(const std::string& name) {
    // Bare names such as "localhost" are dropped. "*.example.com" passes this test but fails the
    // next one on its '*', and "example.com" is added once however often it is seen.
    if (name.find('.') == std::string::npos) return;
    if (name.find_first_of("~*?^$()[] \t") != std::string::npos) return;
    if (std::find(hosts.begin(), hosts.end(), name) == hosts.end()) hosts.push_back(name);
}

bool ReadConfigText(const std::string& path, std::string& text, std::string& error) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, which fstat then rejects as not a regular
    // file.
    Fd file{open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    struct stat st;
    // The descriptor already opened is checked, so the file checked is the one that is read.
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + ": not a regular file";
        return false;
    }
    // The size check before reading spares reading a large file only to reject it.
    if (st.st_size > static_cast<off_t>(kMaxConfigFileSize)) {
        error = path + ": larger than a configuration file can be";
        return false;
    }
    text.clear();
    char buf[16384];
    for (;;) {
        ssize_t n = read(file.fd, buf, sizeof(buf));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = path + ": " + strerror(errno);
            return false;
        }
        if (n == 0) return true;
        text.append(buf, static_cast<size_t>(n));
        // A file that grows while it is read is still bounded.
        if (text.size() > kMaxConfigFileSize) {
            error = path + ": larger than a configuration file can be";
            return false;
        }
    }
}

std::string JoinPath(const std::string& base, const std::string& path) {
    if (path.empty() || path[0] == '/' || base.empty()) return path;
    return base.back() == '/' ? base + path : base + "/" + path;
}

std::string DirectoryOf(const std::string& path) {
    // "/etc/php/fpm.conf" gives "/etc/php", "/fpm.conf" gives "/", and "fpm.conf" gives ".".
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Splits on '/' and keeps the non-empty parts that are not ".": "/srv//www/./" gives "/srv" and
// then "/srv/www"; "a/./b" gives "a/b".
std::string TidyPath(const std::string& path) {
    std::string out;
    size_t i = 0;
    while (i < path.size()) {
        size_t end = path.find('/', i);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(i, end - i);
        if (!part.empty() && part != ".") {
            // A leading '/' is written only when the input was absolute.
            if (!out.empty() || path[0] == '/') out += '/';
            out += part;
        }
        i = end + 1;
    }
    // An absolute path made only of slashes and dots would otherwise tidy to "".
    if (out.empty() && !path.empty() && path[0] == '/') return "/";
    return out;
}

bool HasWildcard(const std::string& pattern) { return pattern.find_first_of("*?[") != std::string::npos; }

std::vector<std::string> ExpandIncludePattern(const std::string& pattern, bool intoDirectories) {
    std::vector<std::string> names;
    if (HasWildcard(pattern)) {
        glob_t found{};
        // A glob error or no match leaves names empty. Without GLOB_NOSORT, glob returns its
        // matches sorted.
        if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
            for (size_t i = 0; i < found.gl_pathc; ++i) names.emplace_back(found.gl_pathv[i]);
        }
        globfree(&found);
    } else {
        names.push_back(pattern);
    }
    std::vector<std::string> files;
    for (const std::string& name : names) {
        struct stat st;
        // Names that do not exist or cannot be stat'ed are skipped. stat follows symbolic links,
        // so a link counts as the file or directory it points to.
        if (stat(name.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            files.push_back(name);
        } else if (S_ISDIR(st.st_mode) && intoDirectories) {
            std::vector<std::string> below;
            ListFilesBelow(name, below);
            // Each directory's files are sorted on their own and appended after the names before
            // it.
            std::sort(below.begin(), below.end());
            files.insert(files.end(), below.begin(), below.end());
        }
    }
    return files;
}

std::string StaticPathPrefix(const std::string& path, const char* specials) {
    // "/srv/{host}/www" with "{" finds the special at 5, and the last '/' before it at 4 gives
    // "/srv". "/{host}" gives "" from slash 0, and "{x}/a" gives "" because no '/' comes before
    // the '{'. A path without specials comes back whole, even when it is relative.
    size_t special = path.find_first_of(specials);
    if (special == std::string::npos) return path;
    // Below the file system's root the variable could be anything: that is no root to scan.
    size_t slash = path.rfind('/', special);
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

std::string ExpandBracedVariables(const std::string& text, const Environment& vars) {
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        size_t open = text.find("${", i);
        size_t close = open == std::string::npos ? open : text.find('}', open + 2);
        // With no "${", or no '}' after it, the rest is copied unchanged after the loop.
        if (close == std::string::npos) break;
        auto value = vars.find(text.substr(open + 2, close - open - 2));
        out.append(text, i, open - i);
        if (value != vars.end()) {
            out += value->second;
        } else {
            // An unknown name stays as written: "${HOME}/x" with no HOME stays "${HOME}/x", so a
            // caller can still find the '$'.
            out.append(text, open, close + 1 - open);
        }
        i = close + 1;
    }
    out.append(text, i, std::string::npos);
    return out;
}
