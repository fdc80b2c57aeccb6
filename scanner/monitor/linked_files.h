// Files below the roots that have more than one name (hard links). Their content can change
// through a name outside the roots or in an excluded directory, and then no event below the
// roots says so: inotify watches only the roots' directories, and fanotify names the directory
// the writer went through. So each such file is tracked by device and inode with every name it
// has below the roots, and its stat is compared every second: a change through any name has
// the names below the roots judged. A walk of the roots finds the files that gained a name
// since (a page linked out of the root after it was written), as often as its own cost allows.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class LinkedFiles {
public:
    using Sink = std::function<void(const std::string& path)>;
    // Past this many tracked files the rest is left to the walks; said once.
    static constexpr size_t kMaxTracked = 100000;

    // A path an event named below the roots: tracked when it has more than one name.
    void Note(const std::string& path);
    // Hands to sink every name of each tracked file whose size, modification or change time moved
    // since it was last seen; names that went away drop out, and a file left with one name too.
    void Recheck(const Sink& sink);
    // Walks the roots (the operator's exclusions apply) for regular files with several names.
    // One not tracked yet goes to sink, except on the first walk: what was there at the start
    // was not written while the monitor watched.
    void Discover(const std::vector<std::string>& roots, const Sink& sink);

    size_t Tracked() const { return m_files.size(); }
    // True once the limit has been reached (the caller says it once).
    bool Full() const { return m_full; }

private:
    struct Seen {
        off_t size = 0;
        struct timespec mtime {};
        struct timespec ctime {};
        std::set<std::string> names;
    };
    using Key = std::pair<dev_t, ino_t>;

    // Adds name to the file st describes; true when the file was not tracked before.
    bool Track(const std::string& name, const struct stat& st);

    std::map<Key, Seen> m_files;
    bool m_walked = false;
    bool m_full = false;
};
