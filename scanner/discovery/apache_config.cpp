// Apache configuration reader: picks ServerRoot, DocumentRoot and ServerName out of
// configuration files, and walks whole configuration directories instead of following Include.
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

#include "discovery/web_server_detector.h"
#include "engine/xdir.h"
#include "kolt/cfree.h"

namespace {
constexpr int kMaxApacheWords = 64;
constexpr const char* kBlanks = " \t\r\n";

CXString TrimBlanks(const CXString& s) {
    size_t first = s.find_first_not_of(kBlanks);
    if (first == CXString::npos) return CXString();
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// The directive's value when the line is exactly "<name> <value>"; directive names are
// case-sensitive, and anything more (a quoted value with blanks, a trailing comment) or less
// leaves the line alone.
bool TwoWordDirective(const CXString& line, const char* name, CXString& value) {
    CXStringList words;
    CWebServerDectector::buildApacheValueList(line, words);
    if (words.GetCount() != 2 || words.items().front() != name) return false;
    value = words.items().back();
    return true;
}

struct ApacheFileState {
    CXString serverRoot;
};

void ApplyApacheLine(const CXString& line, ApacheFileState& state,
                     CWebServerDectector::WebConfigInfo& webinfo) {
    CXString value;
    if (line.find("ServerRoot") != CXString::npos) {
        if (!TwoWordDirective(line, "ServerRoot", value)) return;
        CWebServerDectector::fixPathString(value);
        state.serverRoot = value;
        if (!state.serverRoot.empty()) state.serverRoot += '/';
    } else if (line.find("DocumentRoot") != CXString::npos) {
        if (!TwoWordDirective(line, "DocumentRoot", value)) return;
        CWebServerDectector::fixPathString(value);
        CXString root = value.starts_with('/') ? value : state.serverRoot + value;
        // An empty root names no directory, and would cover every other root once the
        // lists are de-duplicated.
        if (!root.empty()) webinfo.webList.AddTail(root);
    } else if (line.find("ServerName") != CXString::npos) {
        CXStringList words;
        CWebServerDectector::buildApacheValueList(line, words);
        if (words.GetCount() != 2 || words.items().front() != "ServerName") return;
        for (const CXString& word : words) {
            if (CWebServerDectector::IsValidHost(word)) webinfo.hostList.AddTail(word);
        }
    }
}
}  // namespace

BOOL CWebServerDectector::buildApacheValueList(const CXString& line, CXStringList& list) {
    CXString text = TrimBlanks(line);
    BOOL found = FALSE;
    size_t start = 0;
    for (int part = 1; start <= text.size(); ++part) {
        size_t end = part < kMaxApacheWords ? text.find_first_of(" \t", start) : CXString::npos;
        if (end == CXString::npos) end = text.size();
        CXString word = TrimBlanks(text.substr(start, end - start));
        if (!word.empty()) {
            list.AddTail(word);
            found = TRUE;
        }
        start = end + 1;
    }
    return found;
}

void CWebServerDectector::fixPathString(CXString& s) {
    if (!s.empty() && s.back() == '"') s.pop_back();
    if (!s.empty() && s.front() == '"') s.erase(0, 1);
}

BOOL CWebServerDectector::ReadApacheConfig(const char* pszPath, WebConfigInfo& webinfo) {
    if (!pszPath) return FALSE;
    FilePtr file(fopen(pszPath, "r"));
    if (!file) return FALSE;

    ApacheFileState state;
    CLineBuffer buf;
    ssize_t n;
    while ((n = getline(&buf.data, &buf.capacity, file.get())) >= 0) {
        ApplyApacheLine(CXString(buf.data, static_cast<size_t>(n)), state, webinfo);
    }
    return TRUE;
}

namespace {
// Records the directory as entered; false when it was entered before (a symlink loop, or a
// second link to the same directory) or cannot be examined.
bool EnterDirectoryOnce(const char* path, std::set<std::pair<dev_t, ino_t>>& visited) {
    struct stat st;
    if (stat(path, &st) != 0) return false;
    return visited.insert({st.st_dev, st.st_ino}).second;
}

BOOL WalkApacheDirectory(const char* pszPath, ReadConfigHelper& helper) {
    CXDir dir;
    if (!dir.Open(pszPath)) return FALSE;
    return dir.Enum(CWebServerDectector::ReadApacheConfigCall, &helper) > 0;
}
}  // namespace

BOOL CWebServerDectector::ReadApacheConfigDeep(const char* pszPath, WebConfigInfo& webinfo) {
    if (!pszPath) return FALSE;
    std::set<std::pair<dev_t, ino_t>> visited;
    EnterDirectoryOnce(pszPath, visited);
    ReadConfigHelper helper{this, &webinfo, &visited};
    return WalkApacheDirectory(pszPath, helper);
}

BOOL CWebServerDectector::ReadApacheConfigCall(void* pParameter, const char* pszFilePath,
                                               const char* pszFileName) {
    auto* helper = static_cast<ReadConfigHelper*>(pParameter);
    if (!helper || !pszFileName || !*pszFileName) return TRUE;

    struct stat st;
    if (stat(pszFilePath, &st) != 0) return TRUE;
    if (S_ISDIR(st.st_mode)) {
        if (helper->pVisited && !helper->pVisited->insert({st.st_dev, st.st_ino}).second) {
            return TRUE;
        }
        WalkApacheDirectory(pszFilePath, *helper);
    } else if (S_ISREG(st.st_mode) && strstr(pszFileName, ".conf")) {
        helper->pWeb->ReadApacheConfig(pszFilePath, *helper->pWebInfo);
    }
    return TRUE;
}
