// Small path and name tests shared by the detector and the configuration readers, and the
// de-duplication of the final root and host lists.
#include <algorithm>
#include <vector>

#include <sys/stat.h>

#include "discovery/web_server_detector.h"

BOOL CWebServerDectector::CheckPath(CXString& path) {
    if (path.empty()) return FALSE;
    if (path.back() == '/') path.pop_back();
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

BOOL CWebServerDectector::IsValidHost(const CXString& path) {
    return !path.empty() && path.find('.') != CXString::npos;
}

BOOL CWebServerDectector::IsPathRelative(const char* pszDir) {
    return !pszDir || pszDir[0] != '/';
}

// Sorted ascending, so any entry that is a prefix of another comes before it. The test is
// textual on purpose: "/srv/www" also covers "/srv/www2". Kept entries come out in descending
// order.
//
// Everything sorted between a prefix and an entry it covers has that prefix too, so an entry
// is covered exactly when the last entry kept before it is its prefix: one comparison each,
// however many duplicates the configurations repeat.
CXStringList CWebServerDectector::UniquePathList(const CXStringList& list) {
    std::vector<CXString> sorted(list.begin(), list.end());
    std::sort(sorted.begin(), sorted.end());

    std::vector<const CXString*> kept;
    for (const CXString& entry : sorted) {
        if (kept.empty() || entry.compare(0, kept.back()->size(), *kept.back()) != 0) kept.push_back(&entry);
    }
    CXStringList result;
    for (size_t i = kept.size(); i-- > 0;) result.AddTail(*kept[i]);
    return result;
}

void AppendWebConfig(CWebServerDectector::WebConfigInfo& dest,
                     const CWebServerDectector::WebConfigInfo& src) {
    for (const CXString& s : src.webList) dest.webList.AddTail(s);
    for (const CXString& s : src.hostList) dest.hostList.AddTail(s);
}
