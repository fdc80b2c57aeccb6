// CXString members beyond std::string.
#include "kolt/stdcstring.h"

#include <cassert>
#include <cctype>
#include <cstdio>
#include <stdexcept>
#include <strings.h>
#include <vector>

// The blanks removed by TrimLeft and TrimRight.
static const char kTrimSet[] = " \t\r\n";

template <>
void CStdStr<char>::FmtV(const char* fmt, va_list ap) {
    // A null format clears the string.
    if (!fmt) {
        Base::clear();
        return;
    }
    // The scratch buffer bounds every formatted text: long inserted values are cut.
    size_t size = strlen(fmt) + 1024;
    std::vector<char> buf(size);
    // vsnprintf is given size - 1, so at most size - 2 characters are kept: for "%s" the buffer is
    // 1026 bytes and the output at most 1024 characters.
    vsnprintf(buf.data(), size - 1, fmt, ap);
    buf[size - 1] = 0;
    Base::assign(buf.data());
}

template <>
CStdStr<char> CStdStr<char>::Mid(int nFirst, int nCount) const {
    // Negative arguments become 0 and the count is cut to what remains, so "hello".Mid(3, 10)
    // gives "lo" and a start past the end gives an empty string.
    if (nFirst < 0) nFirst = 0;
    if (nCount < 0) nCount = 0;
    int size = GetLength();
    if (nFirst >= size) return CStdStr<char>();
    if (nCount > size - nFirst) nCount = size - nFirst;
    assert(nFirst + nCount <= size);
    return CStdStr<char>(Base::substr(nFirst, nCount));
}

template <>
int CStdStr<char>::Replace(const char* szOld, const char* szNew) {
    // An empty or null old text replaces nothing and returns 0; a null new text deletes each
    // match.
    if (!szOld || !*szOld) return 0;
    if (!szNew) szNew = "";
    size_t oldLen = strlen(szOld), newLen = strlen(szNew);
    int count = 0;
    size_t pos = 0;
    while ((pos = Base::find(szOld, pos, oldLen)) != Base::npos) {
        Base::replace(pos, oldLen, szNew, newLen);
        // Skipping past the inserted text keeps it from being searched again, so replacing "a"
        // with "aa" ends instead of looping.
        pos += newLen;
        ++count;
    }
    return count;
}

template <>
int CStdStr<char>::Find(const char* sz, int nStart) const {
    if (!sz || nStart < 0) return -1;
    // A start past the end finds nothing and yields -1.
    size_t pos = Base::find(sz, static_cast<size_t>(nStart));
    return pos == Base::npos ? -1 : static_cast<int>(pos);
}

template <>
int CStdStr<char>::Find(char c, int nStart) const {
    if (nStart < 0) return -1;
    size_t pos = Base::find(c, static_cast<size_t>(nStart));
    return pos == Base::npos ? -1 : static_cast<int>(pos);
}

template <>
int CStdStr<char>::ReverseFind(char c) const {
    size_t pos = Base::rfind(c);
    return pos == Base::npos ? -1 : static_cast<int>(pos);
}

template <>
char CStdStr<char>::GetAt(int nIndex) const {
    // An empty string gives 0 for any index; on a non-empty string an index outside it throws
    // std::out_of_range.
    if (Base::empty()) return 0;
    if (nIndex < 0 || static_cast<size_t>(nIndex) >= Base::size()) throw std::out_of_range("CXString::GetAt");
    return (*this)[nIndex];
}

template <>
char* CStdStr<char>::GetBuffer(int nMinLen) {
    // The buffer only grows, filled with zero bytes; a smaller nMinLen keeps the current length.
    if (nMinLen > GetLength()) Base::resize(nMinLen);
    return Base::data();
}

template <>
void CStdStr<char>::ReleaseBuffer(int nNewLen) {
    // A negative length takes the text up to the first zero byte in the buffer.
    if (nNewLen < 0) nNewLen = static_cast<int>(strnlen(Base::data(), Base::size()));
    Base::resize(nNewLen);
}

template <>
char* CStdStr<char>::GetBufferSetLength(int nNewLen) {
    Base::resize(nNewLen < 0 ? 0 : nNewLen);
    return Base::data();
}

template <>
CStdStr<char>& CStdStr<char>::MakeLower() {
    for (auto& c : *this) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return *this;
}

template <>
CStdStr<char>& CStdStr<char>::MakeUpper() {
    for (auto& c : *this) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return *this;
}

template <>
CStdStr<char>& CStdStr<char>::TrimLeft() {
    // When the whole string is blank, find_first_not_of gives npos and erase removes everything.
    Base::erase(0, Base::find_first_not_of(kTrimSet));
    return *this;
}

template <>
CStdStr<char>& CStdStr<char>::TrimRight() {
    size_t last = Base::find_last_not_of(kTrimSet);
    Base::erase(last == Base::npos ? 0 : last + 1);
    return *this;
}

template <>
int CStdStr<char>::CompareNoCase(const char* sz) const {
    // A null argument compares as an empty string.
    return strcasecmp(Base::c_str(), sz ? sz : "");
}
