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

// The positions of the entries to keep, in ascending component order: after a stable sort of
// positions by path, an entry is covered exactly when the last kept one covers it, so among
// equal paths the first one listed stays.
std::vector<size_t> KeptPositions(const std::vector<std::string>& paths) {
    std::vector<size_t> order;
    order.reserve(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        if (!paths[i].empty()) order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ComponentOrder(paths[a], paths[b]); });
    std::vector<size_t> kept;
    for (size_t i : order) {
        if (kept.empty() || !PathCovers(paths[kept.back()], paths[i])) kept.push_back(i);
    }
    return kept;
}

}  // namespace

// Host names have no '/', so for them this only removes duplicates.
CXStringList CWebServerDectector::UniquePathList(const CXStringList& list) {
    std::vector<std::string> paths;
    paths.reserve(list.GetCount());
    for (const CXString& s : list) paths.push_back(WithoutTrailingSlash(s));
    std::vector<size_t> kept = KeptPositions(paths);
    CXStringList result;
    for (size_t i = kept.size(); i-- > 0;) result.AddTail(CXString(paths[kept[i]]));
    return result;
}

std::vector<FoundRoot> CWebServerDectector::UniqueRoots(const std::vector<FoundRoot>& roots) {
    std::vector<std::string> paths;
    paths.reserve(roots.size());
    for (const FoundRoot& root : roots) paths.push_back(WithoutTrailingSlash(root.path));
    std::vector<FoundRoot> result;
    for (size_t i : KeptPositions(paths)) {
        result.push_back(roots[i]);
        result.back().path = paths[i];
    }
    return result;
}
