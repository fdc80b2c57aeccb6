// CDirListEx: the counting pass.
#include "engine/dir_list.h"

void CDirListEx::InitDirList(const CXStringList& roots) {
    m_List.clear();
    for (const CXString& root : roots) m_List.emplace_back(root);
}

void CDirListEx::InitDirList(const std::list<std::string>& roots) { m_List = roots; }

void CDirListEx::ScanDirs(const CTreeWalk::FileVisitor& onFile, const TreeWalkObserver& observer) {
    // A caller may pass no visitor, so an empty one that ignores each file stands in; each call
    // replaces the counts of the previous walk.
    static const CTreeWalk::FileVisitor kNone = [](int, const char*, const std::string&) {};
    m_counts = CTreeWalk().Walk(m_List, onFile ? onFile : kNone, observer);
}
