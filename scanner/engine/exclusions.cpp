// Glob matching of paths and the run's exclusion list.
#include "engine/exclusions.h"

PathExclusions g_exclusions;
std::atomic<uint64_t> g_excludedFiles{0};
std::atomic<uint64_t> g_excludedDirs{0};

namespace {

bool MatchFrom(std::string_view g, std::string_view s);

// '**': any run of characters; "**/" may also stand for nothing at all.
bool MatchAnyDepth(std::string_view g, std::string_view s) {
    size_t stars = 0;
    while (stars < g.size() && g[stars] == '*') ++stars;
    std::string_view rest = g.substr(stars);
    if (rest.empty()) return true;
    if (rest[0] == '/' && MatchFrom(rest.substr(1), s)) return true;
    for (size_t i = 0; i <= s.size(); ++i)
        if (MatchFrom(rest, s.substr(i))) return true;
    return false;
}

// '*': any run of characters within the current name.
bool MatchInName(std::string_view g, std::string_view s) {
    std::string_view rest = g.substr(1);
    for (size_t i = 0; i <= s.size(); ++i) {
        if (MatchFrom(rest, s.substr(i))) return true;
        if (i < s.size() && s[i] == '/') break;
    }
    return false;
}

bool MatchFrom(std::string_view g, std::string_view s) {
    while (!g.empty()) {
        if (g.size() >= 2 && g[0] == '*' && g[1] == '*') return MatchAnyDepth(g, s);
        if (g[0] == '*') return MatchInName(g, s);
        if (s.empty()) return false;
        if (g[0] == '?') {
            if (s[0] == '/') return false;
        } else {
            if (g[0] == '\\' && g.size() > 1) g.remove_prefix(1);
            if (g[0] != s[0]) return false;
        }
        g.remove_prefix(1);
        s.remove_prefix(1);
    }
    return s.empty();
}

}  // namespace

bool GlobMatch(std::string_view glob, std::string_view path) { return MatchFrom(glob, path); }

void PathExclusions::Add(std::string glob) {
    while (glob.size() > 1 && glob.back() == '/') glob.pop_back();
    if (glob.empty()) return;
    if (glob[0] != '/' && glob.rfind("**", 0) != 0) glob = "**/" + glob;
    m_globs.push_back(std::move(glob));
}

void PathExclusions::AddList(std::string_view globs) {
    size_t start = 0;
    while (start <= globs.size()) {
        size_t end = globs.find(';', start);
        if (end == std::string_view::npos) end = globs.size();
        std::string_view one = globs.substr(start, end - start);
        while (!one.empty() && (one.front() == ' ' || one.front() == '\t')) one.remove_prefix(1);
        while (!one.empty() && (one.back() == ' ' || one.back() == '\t' || one.back() == '\r')) one.remove_suffix(1);
        Add(std::string(one));
        start = end + 1;
    }
}

bool PathExclusions::ExcludesFile(std::string_view path) const {
    for (const std::string& glob : m_globs)
        if (GlobMatch(glob, path)) return true;
    return false;
}

bool PathExclusions::ExcludesDir(std::string_view path) const {
    if (m_globs.empty()) return false;
    std::string withSlash = std::string(path) + "/";
    for (const std::string& glob : m_globs)
        if (GlobMatch(glob, path) || GlobMatch(glob, withSlash)) return true;
    return false;
}

bool PathExclusions::ExcludesBelowRoot(std::string_view root, std::string_view path) const {
    if (m_globs.empty()) return false;
    if (ExcludesFile(path)) return true;
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        std::string_view dir = path.substr(0, slash);
        if (ExcludesDir(dir)) return true;
        if (dir.size() <= root.size()) break;
    }
    return false;
}

PathExclusions OperatorExclusions(std::string_view profileList, const std::vector<std::string>& globs) {
    PathExclusions exclusions;
    exclusions.AddList(profileList);
    for (const std::string& glob : globs) exclusions.Add(glob);
    return exclusions;
}
