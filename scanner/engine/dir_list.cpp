// Breadth-first directory walk with cycle protection by device and inode.
#include "engine/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "engine/xdir.h"

BOOL CDirListHelper::AddDir(const char* dir) {
    if (!dir) return FALSE;
    if (!m_set.insert(dir).second) return FALSE;
    m_queue.emplace_back(dir);
    return TRUE;
}

BOOL CDirListHelper::GetNextDir(std::string& dir) {
    if (m_queue.empty()) return FALSE;
    dir = std::move(m_queue.front());
    m_queue.pop_front();
    return TRUE;
}

BOOL CDirListHelper::GetNextDir(char* buffer, size_t size) {
    std::string dir;
    if (!buffer || size == 0 || !GetNextDir(dir)) return FALSE;
    size_t n = dir.size() < size - 1 ? dir.size() : size - 1;
    memcpy(buffer, dir.data(), n);
    buffer[n] = '\0';
    return TRUE;
}

void CDirListEx::InitDirList(const CXStringList& roots) {
    m_List.clear();
    for (const CXString& root : roots) m_List.emplace_back(root);
}

void CDirListEx::InitDirList(const std::list<std::string>& roots) { m_List = roots; }

// What one walk shares with its per-entry callback.
struct DirWalkState {
    CDirListEx* self;
    CDirList work;
    std::set<std::pair<dev_t, ino_t>> seen;
    int dirFd = -1;

    // TRUE when the directory was not reached before under any path.
    bool FirstVisit(const struct stat& st) { return seen.emplace(st.st_dev, st.st_ino).second; }

    static BOOL OnEntry(void* p, const char* fullPath, const char* name, unsigned char type) {
        auto* state = static_cast<DirWalkState*>(p);
        if (type == DT_REG) {  // no stat needed: a plain regular file
            ++state->self->m_u64FileCount;
            return TRUE;
        }
        if (type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) return TRUE;
        struct stat st;
        if (fstatat(state->dirFd, name, &st, 0) != 0) return TRUE;  // dangling link, vanished
        if (S_ISREG(st.st_mode)) {
            ++state->self->m_u64FileCount;
        } else if (S_ISDIR(st.st_mode) && state->FirstVisit(st)) {
            state->work.Push(fullPath);
            ++state->self->m_u64DirCount;
            state->self->m_List.emplace_back(fullPath);
        }
        return TRUE;
    }
};

void CDirListEx::ScanDirs() {
    m_u64DirCount = 0;
    m_u64FileCount = 0;
    DirWalkState state{this, {}, {}, -1};
    for (const std::string& root : m_List) {
        struct stat st;
        if (stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (state.FirstVisit(st)) state.work.Push(root.c_str());
    }
    std::string dir;
    while (state.work.Pop(dir)) {
        CXDir xdir;
        if (!xdir.Open(dir.c_str())) continue;
        state.dirFd = xdir.GetFd();
        xdir.EnumEx(&DirWalkState::OnEntry, &state);
    }
}
