// LinkedFiles: the table of files with several names below the roots, its stat comparison and
// the walk that finds them.
#include "monitor/linked_files.h"

#include <fcntl.h>

#include <list>

#include "engine/tree_walk.h"

namespace {
// Seconds and nanoseconds must both match, so a rewrite within the same second still counts as a
// change where the filesystem keeps nanoseconds.
bool SameTime(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Only regular files count; a directory's link count also grows with its subdirectories.
bool SeveralNames(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_nlink > 1; }
}  // namespace

// A file already tracked only gains the name and returns false. The size and times stored for a
// new file are the baseline that Recheck compares against.
bool LinkedFiles::Track(const std::string& name, const struct stat& st) {
    Key key{st.st_dev, st.st_ino};
    auto it = m_files.find(key);
    if (it != m_files.end()) {
        it->second.names.insert(name);
        return false;
    }
    // The lookup comes before this limit, so files already tracked keep gaining names after the
    // table is full.
    if (m_files.size() >= kMaxTracked) {
        m_full = true;
        return false;
    }
    Seen& seen = m_files[key];
    seen.size = st.st_size;
    seen.mtime = st.st_mtim;
    seen.ctime = st.st_ctim;
    seen.names.insert(name);
    return true;
}

void LinkedFiles::Note(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && SeveralNames(st)) Track(path, st);
}

// Each name is checked again with lstat. A name that is gone, or now points to another device or
// inode, is dropped. The stat of the last name still present is compared with the baseline.
void LinkedFiles::Recheck(const Sink& sink) {
    for (auto it = m_files.begin(); it != m_files.end();) {
        Seen& seen = it->second;
        struct stat now {};
        bool found = false, changed = false;
        for (auto name = seen.names.begin(); name != seen.names.end();) {
            struct stat st;
            if (lstat(name->c_str(), &st) != 0 || st.st_dev != it->first.first || st.st_ino != it->first.second) {
                name = seen.names.erase(name);
                continue;
            }
            now = st;
            found = true;
            ++name;
        }
        if (found) {
            // For example, size 100 seen and 120 now marks the file changed. The baseline is then
            // updated, so one change is reported once.
            changed = now.st_size != seen.size || !SameTime(now.st_mtim, seen.mtime) || !SameTime(now.st_ctim, seen.ctime);
            seen.size = now.st_size;
            seen.mtime = now.st_mtim;
            seen.ctime = now.st_ctim;
        }
        // Only the names that survived the check are handed to sink.
        if (changed)
            for (const std::string& name : seen.names) sink(name);
        // One name left and no other anywhere: an ordinary file again, which events cover.
        if (!found || now.st_nlink < 2)
            it = m_files.erase(it);
        else
            ++it;
    }
}

// On the first walk, Track still records each file's baseline but nothing is judged. Later walks
// hand over only files not tracked before.
void LinkedFiles::Discover(const std::vector<std::string>& roots, const Sink& sink) {
    bool judgeNew = m_walked;
    CTreeWalk walk;
    walk.Walk(std::list<std::string>(roots.begin(), roots.end()), [&](int dirFd, const char* name, const std::string& path) {
        struct stat st;
        if (fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !SeveralNames(st)) return;
        if (Track(path, st) && judgeNew) sink(path);
    });
    m_walked = true;
}
