// The counting pass over the scan roots (CDirListEx): how many regular files and directories
// lie below them, walked as the scan passes walk them (CTreeWalk).
#pragma once

#include <list>
#include <string>

#include "engine/tree_walk.h"
#include "kolt/stdxstringList.h"
#include "kolt/types.h"

class CDirListEx {
public:
    virtual ~CDirListEx() = default;

    void InitDirList(const CXStringList& roots);
    void InitDirList(const std::list<std::string>& roots);
    // Walks the roots and counts what the scan passes will see, handing each file and what
    // the walk leaves out to the callers that want them.
    void ScanDirs(const CTreeWalk::FileVisitor& onFile = {}, const TreeWalkObserver& observer = {});
    // The roots, as given; each scan pass walks them again.
    const std::list<std::string>& DirList() const { return m_List; }
    UINT64 GetDirCount() const { return m_counts.dirs; }
    UINT64 GetFileCount() const { return m_counts.files; }
    const TreeWalkCounts& Counts() const { return m_counts; }

private:
    std::list<std::string> m_List;
    TreeWalkCounts m_counts;
};
