// The walk below the scan roots. It holds directories open and goes down with openat relative
// to the parent, so no path length limits the depth; it never follows a link below a root
// (a link's target inside a root is reached through the root itself, one outside is not
// scanned), and it visits every directory once even when bind mounts repeat one.
#pragma once

#include <sys/types.h>

#include <functional>
#include <list>
#include <string>

#include "kolt/types.h"

struct TreeWalkCounts {
    UINT64 files = 0;         // regular files handed to the visitor
    UINT64 dirs = 0;          // directories below the roots
    UINT64 unreadable = 0;    // directories that could not be opened or listed
    UINT64 linksSkipped = 0;  // links below the roots, not followed
    UINT64 excludedFiles = 0;  // files the operator's exclusions left out (never opened)
    UINT64 excludedDirs = 0;   // directories they left out (never entered)
};

class CTreeWalk {
public:
    // Called for each regular file: its directory's descriptor, its name there, its full path.
    using FileVisitor = std::function<void(int dirFd, const char* name, const std::string& path)>;

    // Walks each root that is a directory (a root may itself be a link: the operator named
    // it), depth first, in the order the file system lists the entries. A root that is a
    // regular file is handed to the visitor on its own. Paths that g_exclusions
    // (engine/exclusions.h) matches are left out and counted.
    TreeWalkCounts Walk(const std::list<std::string>& roots, const FileVisitor& onFile);
};
