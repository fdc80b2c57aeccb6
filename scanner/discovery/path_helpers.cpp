// Small path and name tests shared by the detector and the configuration readers, and the
// de-duplication of the final root and host lists.
#include <algorithm>
#include <vector>

#include <sys/stat.h>

#include "discovery/web_server_detector.h"

BOOL CWebServerDectector::CheckPath(CXString& path) {
    if (path.empty()) return FALSE;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BOOL CWebServerDectector::IsValidHost(const CXString& path) {
    return !path.empty() && path.find('.') != CXString::npos;
}

bool PathCovers(const std::string& outer, const std::string& inner) {
    if (inner.compare(0, outer.size(), outer) != 0) return false;
    if (inner.size() == outer.size()) return true;
    return (!outer.empty() && outer.back() == '/') || inner[outer.size()] == '/';
}

namespace {
// Sorted so that a directory comes right before everything below it: '/' sorts before every
// other byte. Then an entry is covered exactly when the last kept entry covers it.
bool ComponentOrder(const std::string& a, const std::string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (a[i] == '/') return true;
        if (b[i] == '/') return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

std::string WithoutTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}
}  // namespace

// Host names have no '/', so for them this only removes duplicates.
CXStringList CWebServerDectector::UniquePathList(const CXStringList& list) {
    std::vector<FoundRoot> entries;
    for (const CXString& s : list) entries.push_back({s, "", "", 0});
    CXStringList result;
    std::vector<FoundRoot> kept = UniqueRoots(entries);
    for (size_t i = kept.size(); i-- > 0;) result.AddTail(CXString(kept[i].path));
    return result;
}

// The kept roots in ascending component order; among equal paths the first found keeps its
// origin.
std::vector<FoundRoot> CWebServerDectector::UniqueRoots(const std::vector<FoundRoot>& roots) {
    std::vector<FoundRoot> sorted;
    for (const FoundRoot& root : roots) {
        FoundRoot copy = root;
        copy.path = WithoutTrailingSlash(copy.path);
        if (!copy.path.empty()) sorted.push_back(std::move(copy));
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const FoundRoot& a, const FoundRoot& b) { return ComponentOrder(a.path, b.path); });
    std::vector<FoundRoot> kept;
    for (FoundRoot& entry : sorted) {
        if (kept.empty() || !PathCovers(kept.back().path, entry.path)) kept.push_back(std::move(entry));
    }
    return kept;
}
