// The process scan of detection: walks the process table and keeps one entry per running web
// server with what it was started with.
#include "discovery/process_scan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/xdir.h"

namespace {
// Only the first line of a status file is parsed, so this many bytes are enough to reach the name.
constexpr size_t kMaxStatusRead = 1023;
// The cap for both cmdline and environ reads; anything longer is cut here, so the last argument or
// entry may arrive shortened.
constexpr size_t kMaxArgumentsRead = 256 * 1024;
constexpr const char* kBlanks = " \t\r\n";
// Matched only as one whole argument of a process named "java", never as part of an argument.
constexpr const char* kTomcatMainClass = "org.apache.catalina.startup.Bootstrap";

// Pairs a process name with the server kind it gives; ServerTypeOf compares the name without
// regard to letter case.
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
    {"lighttpd", CWebServerDectector::ServerType_Lighttpd},
    {"caddy", CWebServerDectector::ServerType_Caddy},
};

// Empty or all-blank input gives an empty string; for example "\tnginx\n" gives "nginx".
std::string TrimBlanks(const std::string& s) {
    size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string::npos) return std::string();
    size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// An empty name is rejected; signs, spaces and any non-ASCII-digit byte make the name fail.
bool IsAllDigits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
    }
    return true;
}

// Directory entries such as "self" or "sys" fail the digit test and are skipped; values outside 1
// to 0x7fffffff, including "0", are dropped before the cast, so the int never wraps.
BOOL CollectPid(void* param, const char*, const char* name) {
    if (IsAllDigits(name)) {
        long pid = strtol(name, nullptr, 10);
        if (pid > 0 && pid <= 0x7fffffff) static_cast<std::vector<int>*>(param)->push_back(int(pid));
    }
    return TRUE;
}

// For example ("/proc", 42, "status") gives "/proc/42/status".
std::string ProcFilePath(const char* procRoot, int pid, const char* file) {
    return std::string(procRoot) + "/" + std::to_string(pid) + "/" + file;
}

// Up to limit bytes of a file; false when it cannot be opened.
bool ReadProcFile(const std::string& path, size_t limit, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    text.clear();
    char buf[8192];
    ssize_t n;
    // Each read asks for no more than the room left below limit, so text never grows past it; the
    // loop also ends at end of file or on a read error, and the function still returns true with
    // what it has read, possibly nothing.
    while (text.size() < limit && (n = read(fd, buf, std::min(sizeof(buf), limit - text.size()))) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

std::string ReadLink(const std::string& path) {
    char target[4096];
    // readlink writes no terminating zero, so its length is used directly; a failure gives an
    // empty string, and longer targets are cut to 4095 bytes.
    ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
    return n > 0 ? std::string(target, size_t(n)) : std::string();
}

// The word a server's program is named by: the first argument, or in an Nginx title the
// fourth ("nginx: master process <program> ...").
bool ProgramWord(CWebServerDectector::SeverType type, const std::vector<std::string>& args, std::string& word) {
    if (args.empty()) return false;
    // A rewritten Nginx title splits into "nginx:", "master", "process", program and so on; a
    // worker's "nginx: worker process" fails here, so only masters are kept.
    if (type == CWebServerDectector::ServerType_Nginx && args[0] == "nginx:") {
        // Only the master shows its program; workers and helpers are the master's.
        if (args.size() < 4 || args[1] != "master") return false;
        word = args[3];
        return true;
    }
    if (type == CWebServerDectector::ServerType_PhpFpm && args[0] == "php-fpm:") {
        // Only the master names its file; pools are its children.
        if (args.size() < 4 || args[1] != "master") return false;
        word = "php-fpm";  // the program comes from the process's executable
        return true;
    }
    // Every other form, including an Nginx started with its plain argument vector, is named by the
    // first argument.
    word = args[0];
    return true;
}
}  // namespace

bool ListProcessIds(const char* procRoot, std::vector<int>& pids) {
    pids.clear();
    CXDir dir;
    if (!dir.Open(procRoot)) return false;
    dir.Enum(CollectPid, &pids);
    // Sorting makes the scan order independent of directory order, so DetectServerTypes keeps the
    // lowest-numbered process of each group of equal servers.
    std::sort(pids.begin(), pids.end());
    return true;
}

bool ParseStatusName(const CXString& statusText, CXString& name) {
    if (statusText.empty()) return false;
    // Without a newline, find returns npos and the whole text is taken as the first line; for
    // example "Name:\tnginx\nUmask:..." gives "nginx".
    CXString firstLine = statusText.substr(0, statusText.find('\n'));
    size_t colon = firstLine.rfind(':');
    if (colon == CXString::npos) return false;
    name = TrimBlanks(firstLine.substr(colon + 1));
    return true;
}

// Every argument ends in a zero byte. A rewritten title is one text, padded with zero bytes.
std::vector<std::string> SplitArguments(const std::string& raw) {
    std::vector<std::string> args;
    std::string text = raw;
    // Only one trailing zero byte is removed, so the usual terminator of the last argument yields
    // no empty argument.
    if (!text.empty() && text.back() == '\0') text.pop_back();
    size_t firstZero = text.find('\0');
    const std::string head = text.substr(0, firstZero);
    // Padded means the text has no zero byte at all, or nothing but zero bytes after the first
    // one.
    const bool padded = firstZero == std::string::npos ||
                        text.find_first_not_of('\0', firstZero) == std::string::npos;
    // For example "nginx: master process /usr/sbin/nginx\0\0\0" is split at spaces; runs of spaces
    // give no empty pieces.
    if (padded && head.find(' ') != std::string::npos) {
        for (size_t start = 0; start < head.size();) {
            size_t stop = head.find(' ', start);
            if (stop == std::string::npos) stop = head.size();
            if (stop > start) args.push_back(head.substr(start, stop - start));
            start = stop + 1;
        }
        return args;
    }
    if (text.empty()) return args;
    // Otherwise the text is split at every zero byte, and empty arguments inside are kept:
    // "a\0\0b" gives "a", "", "b".
    for (size_t start = 0;;) {
        size_t stop = text.find('\0', start);
        args.push_back(text.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
        if (stop == std::string::npos) return args;
        start = stop + 1;
    }
}

Environment ParseEnvironment(const std::string& raw) {
    Environment env;
    size_t start = 0;
    while (start < raw.size()) {
        size_t stop = raw.find('\0', start);
        if (stop == std::string::npos) stop = raw.size();
        std::string entry = raw.substr(start, stop - start);
        size_t equals = entry.find('=');
        // Entries without '=' or starting with '=' are dropped; the value keeps any later '=', so
        // "A=b=c" gives A with "b=c".
        if (equals != std::string::npos && equals > 0) env.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        start = stop + 1;
    }
    return env;
}

CWebServerDectector::SeverType ServerTypeOf(const CXString& name, const std::vector<std::string>& args) {
    for (const SERVER_FLAGS& flag : sg_severFlags) {
        if (strcasecmp(name.c_str(), flag.pszName) == 0) return flag.type;
    }
    // "php-fpm", or versioned as distributions name it ("php-fpm8.2").
    if (strncasecmp(name.c_str(), "php-fpm", 7) == 0) return CWebServerDectector::ServerType_PhpFpm;
    if (strcasecmp(name.c_str(), "java") == 0 &&
        std::find(args.begin(), args.end(), kTomcatMainClass) != args.end()) {
        return CWebServerDectector::ServerType_Tomcat;
    }
    return CWebServerDectector::ServerType_None;
}

CXString TrustedServerProgram(const char* procRoot, int pid, const CXString& commandWord) {
    CXString program = commandWord;
    std::string exe = ReadLink(ProcFilePath(procRoot, pid, "exe"));
    // A program replaced since the process started shows as "<path> (deleted)".
    if (!exe.empty() && !exe.ends_with(" (deleted)")) program = exe;
    // A bare word such as "nginx", used when the link is unreadable, fails this test.
    if (program.empty() || program[0] != '/') return CXString();
    struct stat st;
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return CXString();
    // The file must be owned by root or by this process's effective user.
    if (st.st_uid != 0 && st.st_uid != geteuid()) return CXString();
    // Any group or other write bit rejects the file.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return CXString();
    return program;
}

BOOL CWebServerDectector::DetectServerTypes(WebServerInfoList& list) {
    list.clear();
    std::vector<int> pids;
    const char* procRoot = m_paths.procRoot.c_str();
    // FALSE is returned both when the table cannot be listed and, at the end, when no server is
    // found.
    if (!ListProcessIds(procRoot, pids)) return FALSE;

    for (int pid : pids) {
        std::string status, cmdline, environ;
        CXString name;
        // A process that exits between the listing and these reads is skipped through the continue
        // steps.
        if (!ReadProcFile(ProcFilePath(procRoot, pid, "status"), kMaxStatusRead, status)) continue;
        if (!ParseStatusName(status, name)) continue;
        if (!ReadProcFile(ProcFilePath(procRoot, pid, "cmdline"), kMaxArgumentsRead, cmdline)) continue;
        std::vector<std::string> args = SplitArguments(cmdline);
        SeverType type = ServerTypeOf(name, args);
        std::string word;
        if (type == ServerType_None || !ProgramWord(type, args, word)) continue;
        // Dropping "nginx:", "master" and "process" leaves the program first, as in a plain
        // argument vector, because the option readers start at the second argument; "…
        // /usr/sbin/nginx -c /etc/x.conf" becomes "/usr/sbin/nginx", "-c", "/etc/x.conf".
        if (type == ServerType_Nginx && args[0] == "nginx:") args.erase(args.begin(), args.begin() + 3);

        WebServerInfo info;
        info.type = type;
        info.pid = pid;
        info.args = std::move(args);
        // Empty when the cwd link cannot be read.
        info.workDir = ReadLink(ProcFilePath(procRoot, pid, "cwd"));
        if (ReadProcFile(ProcFilePath(procRoot, pid, "environ"), kMaxArgumentsRead, environ)) {
            info.env = ParseEnvironment(environ);
        }
        // Empty when the checks fail; the version query is then skipped.
        info.program = TrustedServerProgram(procRoot, pid, word);
        // A server's children run as it was started: the first process stands for all.
        bool known = std::any_of(list.begin(), list.end(), [&](const WebServerInfo& other) {
            // The pid, environment and program are not compared, only kind, arguments and working
            // directory.
            return other.type == info.type && other.args == info.args && other.workDir == info.workDir;
        });
        if (!known) list.push_back(std::move(info));
    }
    return !list.empty();
}
