// What every configuration reader of discovery shares: the roots it found with their origin,
// bounded reading of configuration files, path joining and include patterns (the reading of
// included files is include_reader.h).
#pragma once

#include <map>
#include <string>
#include <vector>

// A web root and where it was learnt: the server kind and the configuration file and line.
struct FoundRoot {
    std::string path;
    std::string server;
    std::string file;
    int line = 0;
    bool operator==(const FoundRoot&) const = default;
};

// A root a configuration names that discovery cannot turn into a directory (a variable it
// does not know, a directive it does not read): the value as written, where, and why.
struct UnresolvedRoot {
    std::string value;
    std::string server;
    std::string file;
    int line = 0;
    std::string reason;
    bool operator==(const UnresolvedRoot&) const = default;
};

// What one server's configuration yielded, in the order found.
struct ConfigFindings {
    std::vector<FoundRoot> roots;
    std::vector<std::string> hosts;
    std::vector<UnresolvedRoot> unresolved;

    void AddRoot(std::string path, const std::string& server, const std::string& file, int line);
    void AddUnresolved(const std::string& value, const std::string& server, const std::string& file, int line,
                       const std::string& reason);
    // A name counts when it holds a '.'; wildcards and patterns of names do not.
    void AddHost(const std::string& name);
};

// Environment of the server process, by name.
using Environment = std::map<std::string, std::string>;

// The whole file when it is a regular file of at most kMaxConfigFileSize bytes; otherwise
// false with error saying why.
constexpr size_t kMaxConfigFileSize = 4 * 1024 * 1024;
bool ReadConfigText(const std::string& path, std::string& text, std::string& error);

// path when absolute, else base/path ("" base leaves it as it is). Neither is normalised.
std::string JoinPath(const std::string& base, const std::string& path);
// The directory of a file path, without a trailing '/' ("." for a bare name, "/" for the root).
std::string DirectoryOf(const std::string& path);
// The path without "." components, repeated and trailing '/'; ".." is kept (links make it
// meaningful).
std::string TidyPath(const std::string& path);
bool HasWildcard(const std::string& pattern);

// The regular files a pattern names, sorted: a plain path (when it exists), the matches of a
// shell wildcard, or, with intoDirectories, every file below a directory that is named.
std::vector<std::string> ExpandIncludePattern(const std::string& pattern, bool intoDirectories);

// The directory part of a path that holds a variable or a pattern from start on: everything
// before the component that holds the first of the given characters. "/srv/$host/www" with
// "$" gives "/srv"; "" when the path starts with such a component, or only "/" is before it.
std::string StaticPathPrefix(const std::string& path, const char* specials);

// ${NAME} replaced by its value in vars, when it has one.
std::string ExpandBracedVariables(const std::string& text, const Environment& vars);
