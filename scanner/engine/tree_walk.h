// The walk below the scan roots. It holds directories open and goes down with openat relative
// to the parent, so no path length limits the depth, and it visits every directory once even
// when bind mounts repeat one. A link below a root is what the web server serves through it:
// a link to a directory or file outside every root is walked at its target, under the
// target's real path (once, however many links lead there); a link whose target lies inside a
// root adds nothing, the target being reached through the root. Links that loop or lead into
// /proc, /sys or /dev are not followed and are named.
#pragma once

#include <sys/types.h>

#include <functional>
#include <list>
#include <string>

#include "engine/not_scanned.h"
#include "kolt/types.h"

struct TreeWalkCounts {
    UINT64 files = 0;         // regular files handed to the visitor
    UINT64 dirs = 0;          // directories below the roots (link targets included)
    UINT64 unreadable = 0;    // directories that could not be opened or listed
    UINT64 linksFollowed = 0;  // links below the roots walked at their target
    UINT64 linksSkipped = 0;  // links not followed: dangling, looping, into the system, into a root
    UINT64 excludedFiles = 0;  // files the operator's exclusions left out (never opened)
    UINT64 excludedDirs = 0;   // directories they left out (never entered)
};

// What the walk tells besides the files; either may be empty.
struct TreeWalkObserver {
    // A directory or link that was not walked although something may be served there.
    std::function<void(const std::string& path, NotScannedReason reason)> onSkipped;
    // A link followed: the target's real path and the path it is served by (the link's own
    // path, itself below a followed link's served path when links are nested).
    std::function<void(const std::string& realPath, const std::string& servedPath)> onLinkFollowed;
};

class CTreeWalk {
public:
    // Called for each regular file: its directory's descriptor, its name there, its full path
    // (the real path for a file reached through a link).
    using FileVisitor = std::function<void(int dirFd, const char* name, const std::string& path)>;

    // Walks each root that is a directory (a root may itself be a link: the operator named
    // it), depth first, in the order the file system lists the entries, then the targets of
    // the links met on the way. A root that is a regular file is handed to the visitor on its
    // own. Paths that g_exclusions (engine/exclusions.h) matches, by their real path or the
    // path they are served by, are left out and counted.
    TreeWalkCounts Walk(const std::list<std::string>& roots, const FileVisitor& onFile,
                        const TreeWalkObserver& observer = {});
};
