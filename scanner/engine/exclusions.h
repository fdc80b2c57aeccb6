// Paths the operator leaves out of a scan (-x and the profile's Exclude key): globs matched
// against the full path of every file and directory the walk meets. An excluded directory is
// never entered and an excluded file never opened; both are counted apart.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// '*' matches within one name (no '/'), '**' across directories ("/**/" also matches a single
// '/'), '?' one character other than '/', '\' takes the next character literally.
bool GlobMatch(std::string_view glob, std::string_view path);

class PathExclusions {
public:
    // A glob that does not start with '/' or "**" matches at any depth (it gets "**/" in front);
    // a trailing '/' is dropped. Empty globs are ignored.
    void Add(std::string glob);
    // Several globs separated by ';', as the profile key holds them.
    void AddList(std::string_view globs);
    bool Empty() const { return m_globs.empty(); }
    const std::vector<std::string>& Globs() const { return m_globs; }

    bool ExcludesFile(std::string_view path) const;
    // A directory also matches the globs that cover everything below it ("/tmp/cache/**").
    bool ExcludesDir(std::string_view path) const;
    // A file met by events rather than by a walk from root: excluded when the walk would not
    // have reached it (it or a directory from root down to its own is excluded).
    bool ExcludesBelowRoot(std::string_view root, std::string_view path) const;

private:
    std::vector<std::string> m_globs;
};

// The profile's list first, then the globs of the command line.
PathExclusions OperatorExclusions(std::string_view profileList, const std::vector<std::string>& globs);

// The run's exclusions: filled before the walk starts and only read while it runs.
extern PathExclusions g_exclusions;
// What the counting walk left out.
extern std::atomic<uint64_t> g_excludedFiles;
extern std::atomic<uint64_t> g_excludedDirs;
