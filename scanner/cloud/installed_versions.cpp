// Reading and replacing update.ver without following links: a new copy is written beside it
// and renamed over it.
#include "cloud/installed_versions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "kolt/xfile.h"

namespace {

// A larger file is not read at all, so every kind then reads as version 0.
constexpr size_t kMaxFile = 4096;

std::string PathIn(const CXString& programDir) { return std::string(programDir) + "/update.ver"; }

std::map<std::string, uint64_t> ReadVersions(const CXString& programDir) {
    std::map<std::string, uint64_t> versions;
    // O_NONBLOCK keeps a FIFO at this name from stalling the open; S_ISREG then rejects it.
    int fd = open(PathIn(programDir).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return versions;
    struct stat st;
    std::string text;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= static_cast<off_t>(kMaxFile)) {
        text.resize(kMaxFile);
        ssize_t n = read(fd, text.data(), text.size());
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    close(fd);
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        // Each line is taken up to '\n'; a final line without a newline still counts.
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        // Lines without '=' or with an empty name are skipped. A repeated name keeps its last
        // value, and a value that does not start with digits parses as 0.
        if (eq == std::string::npos || eq == 0) continue;
        versions[line.substr(0, eq)] = strtoull(line.c_str() + eq + 1, nullptr, 10);
    }
    return versions;
}

}  // namespace

uint64_t InstalledVersion(const CXString& programDir, const char* kind) {
    auto versions = ReadVersions(programDir);
    // A null kind looks up the empty name, which is never stored, so it gives 0.
    auto found = versions.find(kind ? kind : "");
    return found == versions.end() ? 0 : found->second;
}

bool RecordInstalledVersion(const CXString& programDir, const char* kind, uint64_t version) {
    auto versions = ReadVersions(programDir);
    versions[kind] = version;
    std::string text;
    // std::map keeps the names sorted, so the file is rewritten in name order.
    for (const auto& [k, v] : versions) text += k + "=" + std::to_string(v) + "\n";
    std::string tmp = PathIn(programDir) + ".new-XXXXXX";
    // mkstemp fills in the XXXXXX of tmp in place and creates a new file that no other process
    // opened.
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    // fsync runs before the rename so that the new name never points at contents that are not yet
    // on disk.
    bool ok = fchmod(fd, 0600) == 0 && XWriteAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    // rename replaces update.ver in one step, so a reader sees either the old file or the new one.
    if (ok) ok = rename(tmp.c_str(), PathIn(programDir).c_str()) == 0;
    if (!ok) unlink(tmp.c_str());
    return ok;
}
