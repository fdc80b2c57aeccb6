// The directory walk: a FIFO work list of directories (CDirListHelper, CDirList) and the
// breadth-first walk over the scan roots (CDirListEx) that lists every directory to visit and
// counts the regular files and directories below the roots.
#pragma once

#include <sys/types.h>

#include <deque>
#include <list>
#include <set>
#include <string>
#include <utility>

#include "kolt/stdxstringList.h"
#include "kolt/types.h"

class CDirListHelper {
public:
    virtual ~CDirListHelper() = default;
    // Appends the directory when its path text was not taken in before.
    BOOL AddDir(const char* dir);
    // Takes the oldest directory out (at most size - 1 characters copied); FALSE when empty.
    BOOL GetNextDir(char* buffer, size_t size);
    BOOL GetNextDir(std::string& dir);

private:
    std::set<std::string> m_set;
    std::deque<std::string> m_queue;
};

class CDirList {
public:
    virtual ~CDirList() = default;
    BOOL Push(const char* dir) { return m_helper.AddDir(dir); }
    BOOL Pop(char* buffer, size_t size) { return m_helper.GetNextDir(buffer, size); }
    BOOL Pop(std::string& dir) { return m_helper.GetNextDir(dir); }

private:
    CDirListHelper m_helper;
};

class CDirListEx {
public:
    virtual ~CDirListEx() = default;

    void InitDirList(const CXStringList& roots);
    void InitDirList(const std::list<std::string>& roots);
    // Breadth-first walk: the roots first (as given), then every directory found, each
    // directory (by device and inode) once, so links that loop back end the descent.
    void ScanDirs();
    std::list<std::string> GetDirList() const { return m_List; }
    const std::list<std::string>& DirList() const { return m_List; }
    UINT64 GetDirCount() const { return m_u64DirCount; }
    UINT64 GetFileCount() const { return m_u64FileCount; }

private:
    friend struct DirWalkState;

    std::list<std::string> m_List;
    UINT64 m_u64DirCount = 0;
    UINT64 m_u64FileCount = 0;
};

struct ENUMDIR_PARAM {
    CDirListEx* pListEx;
    CDirList* pList;
};
