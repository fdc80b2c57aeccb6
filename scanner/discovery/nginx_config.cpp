// Nginx configuration reader: follows the include lines of the main file, finds the server
// blocks of the included files with regular expressions, and takes each block's first
// absolute root and its server names. The fixed conf.d directory is always read as well.
#include <cstdio>
#include <vector>

#include <sys/stat.h>

#include "discovery/pcre2_pattern.h"
#include "discovery/web_server_detector.h"
#include "engine/xdir.h"
#include "kolt/cfree.h"

namespace {
constexpr size_t kMaxNginxFileSize = 1048576;
// Anything this short cannot hold a server block worth reading.
constexpr size_t kMinNginxFileSize = 21;
constexpr int kMaxServerNames = 8;
constexpr const char* kBlanks = " \t\r\n";

const CPcre2Pattern& IncludeLinePattern() {
    static const CPcre2Pattern pattern("^\\s*include\\s*.*;$");
    return pattern;
}
const CPcre2Pattern& ServerBlockPattern() {
    static const CPcre2Pattern pattern("server\\s*{(.*\\n)*?}");
    return pattern;
}
const CPcre2Pattern& RootLinePattern() {
    static const CPcre2Pattern pattern("^\\s*root\\s*/.*?;");
    return pattern;
}
const CPcre2Pattern& NameLinePattern() {
    static const CPcre2Pattern pattern("^\\s*server_name.*;");
    return pattern;
}

CXString TrimBlanks(const CXString& s) {
    size_t first = s.find_first_not_of(kBlanks);
    if (first == CXString::npos) return CXString();
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

std::vector<CXString> SplitLines(const CXString& text) {
    std::vector<CXString> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        if (end == CXString::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// The whole file, when it is no larger than the limit and not too short to matter.
bool ReadConfigFile(const char* path, CXString& content) {
    if (!path) return false;
    FilePtr file(fopen(path, "rb"));
    if (!file) return false;
    struct stat st;
    if (fstat(fileno(file.get()), &st) != 0 || st.st_size > static_cast<off_t>(kMaxNginxFileSize)) {
        return false;
    }
    content.clear();
    char buf[16384];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), file.get())) > 0) {
        content.append(buf, n);
        // A file that grows, or a device that reports no size, is still bounded.
        if (content.size() > kMaxNginxFileSize) return false;
    }
    return content.size() >= kMinNginxFileSize;
}

// The directory relative includes are taken from, with a trailing '/'.
CXString BaseDirectoryOf(const char* path) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return path;
    CXString text(path);
    size_t slash = text.rfind('/');
    return slash == CXString::npos ? CXString("./") : CXString(text.substr(0, slash + 1));
}

// The text after the first "include" of the line, trimmed.
CXString IncludeTarget(const CXString& line) {
    size_t pos = line.find("include");
    return pos == CXString::npos ? CXString() : TrimBlanks(CXString(line.substr(pos + 7)));
}

bool TakeRoot(const CXString& line, CXStringList& roots) {
    CPcre2Pattern::Match m;
    if (!RootLinePattern().Find(line, 0, m)) return false;
    CXString matched = line.substr(m.begin, m.end - m.begin);
    size_t slash = matched.find('/');
    size_t semicolon = matched.rfind(';');
    if (slash == CXString::npos || semicolon == CXString::npos || slash > semicolon) return false;
    roots.AddTail(matched.substr(slash, semicolon - slash));
    return true;
}

void TakeNames(const CXString& line, CXStringList& hosts) {
    CPcre2Pattern::Match m;
    if (!NameLinePattern().Find(line, 0, m)) return;
    CXString head = line.substr(0, m.end);
    size_t directive = head.find("server_name");
    if (directive == CXString::npos) return;
    size_t valueStart = directive + 11;
    size_t semicolon = head.find(';', valueStart);
    if (semicolon == CXString::npos) return;
    CXString names = TrimBlanks(head.substr(valueStart, semicolon - valueStart));

    size_t start = 0;
    for (int word = 1; start <= names.size(); ++word) {
        size_t end = word < kMaxServerNames ? names.find_first_of(" \t", start) : CXString::npos;
        if (end == CXString::npos) end = names.size();
        CXString name = TrimBlanks(names.substr(start, end - start));
        if (CWebServerDectector::IsValidHost(name)) hosts.AddTail(name);
        start = end + 1;
    }
}
}  // namespace

CWebServerDectector::WebConfigInfo CWebServerDectector::GetPathFromNgixServerSection(
    const CXString& s) {
    WebConfigInfo info;
    bool rootTaken = false;
    for (const CXString& line : SplitLines(s)) {
        if (!rootTaken && TakeRoot(line, info.webList)) {
            rootTaken = true;
            continue;
        }
        TakeNames(line, info.hostList);
    }
    return info;
}

CXString CWebServerDectector::GetConfigDir(const CXString& s) {
    CXString target = IncludeTarget(s);
    size_t slash = target.rfind('/');
    if (slash == CXString::npos || slash == 0) return CXString();
    return target.substr(0, slash);
}

BOOL CWebServerDectector::ReadNginxConfig(const char* pszPath, WebConfigInfo& webinfo) {
    CXString content;
    if (!ReadConfigFile(pszPath, content)) return FALSE;

    CPcre2Pattern::Match m;
    for (size_t start = 0; ServerBlockPattern().Find(content, start, m); start = m.end) {
        WebConfigInfo block = GetPathFromNgixServerSection(content.substr(m.begin, m.end - m.begin));
        AppendWebConfig(webinfo, block);
        if (m.end == m.begin) break;
    }
    return TRUE;
}

BOOL CWebServerDectector::ReadNginxHttpConf(void* pParameter, const char* pszFilePath,
                                            const char* pszFileName) {
    auto* helper = static_cast<ReadConfigHelper*>(pParameter);
    struct stat st;
    if (helper && pszFilePath && stat(pszFilePath, &st) == 0 && S_ISREG(st.st_mode)) {
        helper->pWeb->ReadNginxConfig(pszFilePath, *helper->pWebInfo);
    }
    return TRUE;
}

BOOL CWebServerDectector::ReadNginxConfigDir(const char* pszPath, WebConfigInfo& webinfo) {
    CXString content;
    if (!ReadConfigFile(pszPath, content)) return FALSE;

    const CXString base = BaseDirectoryOf(pszPath);
    std::vector<CXString> directories;
    for (const CXString& line : SplitLines(content)) {
        if (!IncludeLinePattern().Matches(line)) continue;
        if (line.find('*') == CXString::npos) {
            CXString file = IncludeTarget(line.substr(0, line.rfind(';')));
            if (IsPathRelative(file.c_str())) file = base + file;
            ReadNginxConfig(file.c_str(), webinfo);
        } else {
            CXString dir = GetConfigDir(line);
            if (IsPathRelative(dir.c_str())) dir = base + dir;
            directories.push_back(dir);
        }
    }
    directories.push_back(m_paths.nginxConfD);

    ReadConfigHelper helper{this, &webinfo, nullptr};
    for (const CXString& dir : directories) {
        CXDir listing;
        if (listing.Open(dir.c_str())) listing.Enum(ReadNginxHttpConf, &helper);
    }
    return TRUE;
}
