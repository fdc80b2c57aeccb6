// What a link below a scan root leads to, resolved without trusting the link's text: the
// target is opened through the link once, and what the kernel opened gives its type, device,
// inode and real path. The walk later reopens the real path one component at a time without
// following any link and checks the device and inode, so a link swapped in between cannot
// carry it elsewhere.
#pragma once

#include <sys/types.h>

#include <string>

#include "kolt/cfree.h"

struct LinkTarget {
    std::string realPath;  // absolute, without links, "." or ".."
    dev_t dev = 0;
    ino_t ino = 0;
    bool directory = false;
    bool regular = false;
};

// Resolves the link name in dirFd. False when it leads nowhere (dangling, a chain of links
// that loops, a target that cannot be reached); then errno says why.
bool ResolveLinkTarget(int dirFd, const char* name, LinkTarget& target);

// True when inner is outer or lies below it, by whole path components.
bool PathIsBelow(const std::string& outer, const std::string& inner);

// True for the kernel's own trees (/proc, /sys, /dev) and for "/", which holds them.
bool InSystemTree(const std::string& realPath);

// Opens an absolute path component by component, none of them followed when it is a link;
// lastFlags (O_NOFOLLOW is added) open the last one. An invalid descriptor with errno set
// otherwise.
UniqueFd OpenWithoutLinks(const std::string& path, int lastFlags);
