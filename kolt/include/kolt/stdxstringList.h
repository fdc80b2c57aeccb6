// CXStringList, the string-keyed ordered maps and CXArrary: thin classes over the standard
// containers with the position-based iteration the rest of the program uses.
#pragma once

#include <list>
#include <map>
#include <vector>

#include "kolt/stdcstring.h"

// Wraps std::list, std::map and std::vector behind position-based iteration. A position holds a
// pointer to its container and an iterator: callers take a start position, then call GetNext or
// GetNextAssoc while the position tests true, and each call advances the iterator. A default
// position has no container and reads as at its end. Erasing the element a position refers to
// makes that position unusable, as with any standard iterator.
class CXStringList;

struct CXListPosition {
    std::list<CXString>* list = nullptr;
    std::list<CXString>::iterator it;
    bool AtEnd() const { return !list || it == list->end(); }
    explicit operator bool() const { return !AtEnd(); }
};
typedef CXListPosition XSTRLIST_POS;

class CXStringList {
public:
    virtual ~CXStringList() = default;

    void AddTail(const char* s) { m_list.emplace_back(s); }
    void AddTail(const CXString& s) { m_list.push_back(s); }
    XSTRLIST_POS GetHeadPosition() { return XSTRLIST_POS{&m_list, m_list.begin()}; }
    // No end check here: the caller tests the position first. Returns a copy of the element and
    // moves the position to the next one.
    CXString GetNext(XSTRLIST_POS& pos) { return *pos.it++; }
    // An empty list gives an empty string rather than calling front() on nothing.
    CXString GetHead() const { return m_list.empty() ? CXString() : m_list.front(); }
    size_t GetCount() const { return m_list.size(); }
    BOOL IsEmpty() const { return m_list.empty(); }
    void RemoveAll() { m_list.clear(); }

    std::list<CXString>& items() { return m_list; }
    const std::list<CXString>& items() const { return m_list; }
    auto begin() { return m_list.begin(); }
    auto end() { return m_list.end(); }
    auto begin() const { return m_list.begin(); }
    auto end() const { return m_list.end(); }

private:
    std::list<CXString> m_list;
};

template <typename T>
class CMapStringT {
public:
    using Map = std::map<CXString, T>;
    struct Position {
        Map* map = nullptr;
        typename Map::iterator it;
        bool AtEnd() const { return !map || it == map->end(); }
        explicit operator bool() const { return !AtEnd(); }
    };

    virtual ~CMapStringT() = default;

    // Overwrites the value of an existing key. A null key becomes the empty-string key through
    // CXString's constructor.
    void SetAt(const char* key, const T& value) { m_map[CXString(key)] = value; }
    BOOL Lookup(const char* key, T& value) const {
        auto it = m_map.find(CXString(key));
        if (it == m_map.end()) return FALSE;
        value = it->second;
        return TRUE;
    }
    // erase returns how many elements were removed (0 or 1), so this is TRUE only when the key was
    // present.
    BOOL RemoveKey(const char* key) { return m_map.erase(CXString(key)) > 0; }
    void RemoveAll() { m_map.clear(); }
    size_t GetCount() const { return m_map.size(); }
    BOOL IsEmpty() const { return m_map.empty(); }

    Position GetStartPosition() { return Position{&m_map, m_map.begin()}; }
    // Like GetNext, this has no end check. The key and value are copied out before the iterator
    // moves on.
    void GetNextAssoc(Position& pos, CXString& key, T& value) {
        key = pos.it->first;
        value = pos.it->second;
        ++pos.it;
    }

    Map& items() { return m_map; }
    const Map& items() const { return m_map; }
    auto begin() { return m_map.begin(); }
    auto end() { return m_map.end(); }

private:
    Map m_map;
};

typedef CMapStringT<void*> CXMapStringToPtr;
typedef CMapStringT<CXString> CXMapStringToString;
typedef CXMapStringToPtr::Position CXMapStringToPtrPos;
typedef CXMapStringToString::Position CXStringMapPosition;

template <typename T>
class CXArrary {
public:
    virtual ~CXArrary() = default;
    void Add(const T& v) { m_vec.push_back(v); }
    // GetAt throws std::out_of_range past the end, while operator[] does no bounds check.
    T& GetAt(size_t i) { return m_vec.at(i); }
    T& operator[](size_t i) { return m_vec[i]; }
    size_t GetSize() const { return m_vec.size(); }
    void RemoveAll() { m_vec.clear(); }
    std::vector<T>& items() { return m_vec; }

private:
    std::vector<T> m_vec;
};
