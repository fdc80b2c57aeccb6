// The bounded reading of configuration files and their includes.
#include "discovery/include_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "discovery/config_files.h"

// Enter has pushed the file's identity, so it is popped whether reading and parsing succeeded or
// not; the file count Enter raised is never given back.
bool CIncludeReader::ReadFile(const std::string& path, std::string& error) {
    if (!Enter(path, error)) return false;
    std::string text;
    bool ok = ReadConfigText(path, text, error) && m_parse(path, text, error);
    m_stack.pop_back();
    return ok;
}

bool CIncludeReader::Include(const std::string& pattern, bool intoDirectories, bool optional, const std::string& where,
                             std::string& error) {
    std::vector<std::string> files = ExpandIncludePattern(pattern, intoDirectories);
    // Only a plain name that expands to nothing fails here; a wildcard that matches nothing, or an
    // optional include, reads no file and succeeds.
    if (files.empty() && !optional && !HasWildcard(pattern)) {
        error = where + ": included file " + pattern + " cannot be read";
        return false;
    }
    for (const std::string& file : files)
        if (!ReadFile(file, error)) return false;
    return true;
}

bool CIncludeReader::Enter(const std::string& path, std::string& error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        error = path + ": " + strerror(errno);
        return false;
    }
    // Files are told apart by device and inode, so a file reached again through another path or a
    // link still counts as including itself.
    auto id = std::make_pair(st.st_dev, st.st_ino);
    if (std::find(m_stack.begin(), m_stack.end(), id) != m_stack.end()) {
        error = path + ": includes itself";
        return false;
    }
    if (m_stack.size() >= kMaxDepth || m_files >= kMaxFiles) {
        error = path + ": too many nested or included files";
        return false;
    }
    m_stack.push_back(id);
    ++m_files;
    return true;
}
