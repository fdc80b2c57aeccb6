// Glob matching of paths and the run's exclusion list.
#include "engine/exclusions.h"

#include <algorithm>

PathExclusions g_exclusions;
std::atomic<uint64_t> g_excludedFiles{0};
std::atomic<uint64_t> g_excludedDirs{0};

namespace {

// One step of a glob: a character, '?', '*' (within a name) or '**' (across names).
struct GlobStep {
    enum Kind { kChar, kOne, kInName, kAnyDepth } kind;
    char c = 0;
};

std::vector<GlobStep> CompileGlob(std::string_view g) {
    std::vector<GlobStep> steps;
    for (size_t i = 0; i < g.size(); ++i) {
        // A run of two or more stars becomes one any-depth step and a lone star stays within a
        // name: "a***b" compiles to a, any-depth, b.
        if (g[i] == '*') {
            size_t stars = 1;
            while (i + stars < g.size() && g[i + stars] == '*') ++stars;
            steps.push_back({stars > 1 ? GlobStep::kAnyDepth : GlobStep::kInName});
            i += stars - 1;
        } else if (g[i] == '?') {
            steps.push_back({GlobStep::kOne});
        } else {
            // A backslash makes the next character literal; a trailing backslash is kept as a
            // literal itself.
            if (g[i] == '\\' && i + 1 < g.size()) ++i;
            steps.push_back({GlobStep::kChar, g[i]});
        }
    }
    return steps;
}

// Adds state i and every state reachable from it without reading a character: a star may
// match nothing, and "**/" may also stand for nothing at all.
void AddWithClosure(const std::vector<GlobStep>& steps, std::vector<char>& states, size_t i) {
    while (i <= steps.size() && !states[i]) {
        states[i] = 1;
        if (i == steps.size()) return;
        const GlobStep& step = steps[i];
        if (step.kind == GlobStep::kAnyDepth && i + 1 < steps.size() && steps[i + 1].kind == GlobStep::kChar &&
            steps[i + 1].c == '/')
            AddWithClosure(steps, states, i + 2);
        // Only star steps can be passed without reading a character; a literal or '?' needs one.
        if (step.kind != GlobStep::kInName && step.kind != GlobStep::kAnyDepth) return;
        ++i;
    }
}

// The glob as a set of states advanced over the path once: time proportional to the path's
// length times the glob's, whatever the stars, so no hostile tree can make it backtrack.
bool MatchGlob(std::string_view g, std::string_view s) {
    const std::vector<GlobStep> steps = CompileGlob(g);
    std::vector<char> current(steps.size() + 1, 0), next(steps.size() + 1, 0);
    AddWithClosure(steps, current, 0);
    for (char c : s) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (size_t i = 0; i < steps.size(); ++i) {
            if (!current[i]) continue;
            const GlobStep& step = steps[i];
            switch (step.kind) {
            case GlobStep::kChar:
                if (c == step.c) AddWithClosure(steps, next, i + 1), any = true;
                break;
            case GlobStep::kOne:
                if (c != '/') AddWithClosure(steps, next, i + 1), any = true;
                break;
            // A star reads the character and stays in place, and the closure also offers the step
            // after it, so it covers zero or more characters of one name.
            case GlobStep::kInName:
                if (c != '/') AddWithClosure(steps, next, i), any = true;
                break;
            case GlobStep::kAnyDepth:
                AddWithClosure(steps, next, i), any = true;
                break;
            }
        }
        // Once no state survives, no later character can revive one, so the match fails early.
        if (!any) return false;
        current.swap(next);
    }
    // The path matches only if the final state, past every step, is live once all its characters
    // are read.
    return current[steps.size()] != 0;
}

}  // namespace

bool GlobMatch(std::string_view glob, std::string_view path) { return MatchGlob(glob, path); }

void PathExclusions::Add(std::string glob) {
    while (glob.size() > 1 && glob.back() == '/') glob.pop_back();
    if (glob.empty()) return;
    if (glob[0] != '/' && glob.rfind("**", 0) != 0) glob = "**/" + glob;
    m_globs.push_back(std::move(glob));
}

void PathExclusions::AddList(std::string_view globs) {
    size_t start = 0;
    // Using <= lets the last piece after a final ';' be read; empty pieces are dropped by Add.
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
    // Ancestors are tried from the nearest upward; the check comes before the stop, so the root
    // itself is tried too: root "/srv" with "/srv/a/b.php" tries "/srv/a", then "/srv".
    for (size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0; slash = path.rfind('/', slash - 1)) {
        std::string_view dir = path.substr(0, slash);
        if (ExcludesDir(dir)) return true;
        if (dir.size() <= root.size()) break;
    }
    return false;
}

// The profile's list is added first, then each given glob, all normalized by Add.
PathExclusions OperatorExclusions(std::string_view profileList, const std::vector<std::string>& globs) {
    PathExclusions exclusions;
    exclusions.AddList(profileList);
    for (const std::string& glob : globs) exclusions.Add(glob);
    return exclusions;
}
