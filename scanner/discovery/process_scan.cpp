// The process scan of detection: walks the process table, keeps the Apache and Nginx
// processes, and learns each server's configuration file from its command line or from the
// server program itself.
#include "discovery/process_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/xdir.h"
#include "kolt/cfree.h"

namespace {
constexpr size_t kMaxProcFileRead = 1023;
constexpr int kMaxCommandWords = 20;
constexpr const char* kBlanks = " \t\r\n";

struct SERVER_FLAGS {
    const char* pszName;
    CWebServerDectector::SeverType type;
};

// Tried in this order; the first name that matches gives the kind.
const SERVER_FLAGS sg_severFlags[] = {
    {"httpd", CWebServerDectector::ServerType_Apache},
    {"nginx", CWebServerDectector::ServerType_Nginx},
    {"apache", CWebServerDectector::ServerType_Apache},
    {"apache2", CWebServerDectector::ServerType_Apache},
};

// Apache programs that are asked where their configuration is. Debian and its derivatives
// run Apache as "apache2".
const char* const kApachePrograms[] = {"httpd", "apache2"};

CXString TrimBlanks(const CXString& s) {
    size_t first = s.find_first_not_of(kBlanks);
    if (first == CXString::npos) return CXString();
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

bool IsAllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

BOOL CollectPid(void* param, const char*, const char* name) {
    if (IsAllDigits(name)) {
        long pid = strtol(name, nullptr, 10);
        if (pid > 0 && pid <= 0x7fffffff) static_cast<std::vector<int>*>(param)->push_back(int(pid));
    }
    return TRUE;
}

CXString ProcFilePath(const char* procRoot, int pid, const char* file) {
    CXString path;
    path.Format("%s/%d/%s", procRoot, pid, file);
    return path;
}

// Up to kMaxProcFileRead bytes of a file; false when it cannot be opened.
bool ReadProcFile(const CXString& path, CXString& text) {
    FilePtr file(fopen(path.c_str(), "rb"));
    if (!file) return false;
    char buf[kMaxProcFileRead];
    size_t n = fread(buf, 1, sizeof(buf), file.get());
    text.assign(buf, n);
    return true;
}

CXString ProgramName(const CXString& word) {
    size_t slash = word.rfind('/');
    return slash == CXString::npos ? word : CXString(word.substr(slash + 1));
}

bool IsAskedApacheProgram(const CXString& word) {
    CXString name = ProgramName(word);
    return std::any_of(std::begin(kApachePrograms), std::end(kApachePrograms),
                       [&](const char* p) { return name == p; });
}

// The configuration path given with "-c" on the command line, when there is one.
bool ConfigPathFromArguments(const std::vector<CXString>& words, CXString& path) {
    for (size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "-c") {
            path = words[i + 1];
            return true;
        }
    }
    return false;
}

void Record(CWebServerDectector::WebServerInfoList& list, CWebServerDectector::SeverType type,
            const CXString& configPath) {
    CWebServerDectector::WebServerInfo& info = list.emplace_back();
    info.type = type;
    snprintf(info.szPath, sizeof(info.szPath), "%s", configPath.c_str());
}
}  // namespace

bool ListProcessIds(const char* procRoot, std::vector<int>& pids) {
    pids.clear();
    CXDir dir;
    if (!dir.Open(procRoot)) return false;
    dir.Enum(CollectPid, &pids);
    std::sort(pids.begin(), pids.end());
    return true;
}

bool ParseStatusName(const CXString& statusText, CXString& name) {
    if (statusText.empty()) return false;
    CXString firstLine = statusText.substr(0, statusText.find('\n'));
    size_t colon = firstLine.rfind(':');
    if (colon == CXString::npos) return false;
    name = TrimBlanks(firstLine.substr(colon + 1));
    return true;
}

std::vector<CXString> SplitCommandLine(const CXString& raw) {
    std::vector<CXString> words;
    // The text ends at its first zero byte; a command line that begins with one is empty.
    CXString text = raw.substr(0, raw.find('\0') == 0 ? 0 : raw.size());
    for (size_t i = 1; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 32 || c > 126) text[i] = ' ';
    }
    if (text.empty()) return words;

    size_t start = 0;
    for (int word = 1; start <= text.size(); ++word) {
        size_t end = word < kMaxCommandWords ? text.find(' ', start) : CXString::npos;
        if (end == CXString::npos) end = text.size();
        words.push_back(TrimBlanks(text.substr(start, end - start)));
        start = end + 1;
    }
    return words;
}

CWebServerDectector::SeverType ServerTypeOfName(const CXString& name) {
    for (const SERVER_FLAGS& flag : sg_severFlags) {
        if (strcasecmp(name.c_str(), flag.pszName) == 0) return flag.type;
    }
    return CWebServerDectector::ServerType_None;
}

CXString TrustedServerProgram(const char* procRoot, int pid, const CXString& commandWord) {
    CXString program = commandWord;
    char target[4096];
    ssize_t n = readlink(ProcFilePath(procRoot, pid, "exe").c_str(), target, sizeof(target) - 1);
    if (n > 0) {
        CXString exe(target, size_t(n));
        // A program replaced since the process started shows as "<path> (deleted)".
        if (!exe.ends_with(" (deleted)")) program = exe;
    }
    if (CWebServerDectector::IsPathRelative(program.c_str())) return CXString();
    struct stat st;
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return CXString();
    if (st.st_uid != 0 && st.st_uid != geteuid()) return CXString();
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return CXString();
    return program;
}

BOOL CWebServerDectector::DetectServerTypes(WebServerInfoList& list) {
    list.clear();
    std::vector<int> pids;
    if (!ListProcessIds(m_paths.procRoot.c_str(), pids)) return FALSE;

    const char* procRoot = m_paths.procRoot.c_str();
    const CXStringList versionArgs = [] {
        CXStringList args;
        args.AddTail("-V");
        return args;
    }();

    for (int pid : pids) {
        CXString status, name, cmdline;
        if (!ReadProcFile(ProcFilePath(procRoot, pid, "status"), status)) continue;
        if (!ParseStatusName(status, name)) continue;
        SeverType type = ServerTypeOfName(name);
        if (type == ServerType_None) continue;
        if (!ReadProcFile(ProcFilePath(procRoot, pid, "cmdline"), cmdline)) continue;

        std::vector<CXString> words = SplitCommandLine(cmdline);
        CXString configPath;
        if (ConfigPathFromArguments(words, configPath)) {
            Record(list, type, configPath);
        } else if (type == ServerType_Apache) {
            if (words.empty() || !IsAskedApacheProgram(words[0])) continue;
            CXString program = TrustedServerProgram(procRoot, pid, words[0]);
            Record(list, type, program.empty() ? CXString()
                                               : GetDefaultConfigurePath(type, program, versionArgs));
        } else if (type == ServerType_Nginx) {
            // Only the master shows "nginx: master process <program> ..."; workers record nothing.
            if (words.size() < 4 || words[1] != "master") continue;
            CXString program = TrustedServerProgram(procRoot, pid, words[3]);
            Record(list, type, program.empty() ? CXString()
                                               : GetDefaultConfigurePath(type, program, versionArgs));
        }
    }
    return !list.empty();
}
