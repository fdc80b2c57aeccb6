// CXString: the byte string used throughout. It is a std::string (no extra data) with the
// formatting, slicing and replacing members the rest of the program relies on.
#pragma once

#include <cstdarg>
#include <cstring>
#include <string>

#include "kolt/types.h"

// printf checking of the formatting members; clang refuses the attribute on a member of a
// class template whose character type is still open, so it is checked with gcc only.
#if defined(__clang__)
#define KOLT_STR_PRINTF_FORMAT(fmt, args)
#else
#define KOLT_STR_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#endif

template <typename CT>
class CStdStr : public std::basic_string<CT> {
public:
    using Base = std::basic_string<CT>;
    using Base::Base;

    CStdStr() = default;
    CStdStr(const Base& s) : Base(s) {}
    CStdStr(Base&& s) noexcept : Base(std::move(s)) {}
    CStdStr(const CT* p) : Base(p ? p : "") {}
    CStdStr(const CStdStr&) = default;
    CStdStr(CStdStr&&) noexcept = default;

    CStdStr& operator=(const CStdStr&) = default;
    CStdStr& operator=(CStdStr&&) noexcept = default;
    CStdStr& operator=(const Base& s) { Base::operator=(s); return *this; }
    // A pointer into our own buffer stays valid: assign() copies before it frees.
    CStdStr& operator=(const CT* p) { if (!p) Base::clear(); else Base::assign(Base(p)); return *this; }
    CStdStr& operator=(CT c) { Base::assign(1, c); return *this; }

    CStdStr& operator+=(const CStdStr& s) { Base::append(s); return *this; }
    CStdStr& operator+=(const Base& s) { Base::append(s); return *this; }
    CStdStr& operator+=(const CT* p) { if (p) Base::append(p); return *this; }
    CStdStr& operator+=(CT c) { Base::push_back(c); return *this; }

    operator const CT*() const = delete;  // be explicit: use c_str()

    int GetLength() const { return static_cast<int>(Base::size()); }
    BOOL IsEmpty() const { return Base::empty(); }
    void Empty() { Base::clear(); }

    // printf-style; the result is cut to strlen(format) + 1022 characters.
    void Fmt(const CT* fmt, ...) KOLT_STR_PRINTF_FORMAT(2, 3) {
        va_list ap;
        va_start(ap, fmt);
        FmtV(fmt, ap);
        va_end(ap);
    }
    void FmtV(const CT* fmt, va_list ap);
    void Format(const CT* fmt, ...) KOLT_STR_PRINTF_FORMAT(2, 3) {
        va_list ap;
        va_start(ap, fmt);
        FmtV(fmt, ap);
        va_end(ap);
    }

    CStdStr Mid(int nFirst, int nCount) const;
    CStdStr Mid(int nFirst) const { return Mid(nFirst, GetLength() - (nFirst < 0 ? 0 : nFirst)); }
    CStdStr Left(int nCount) const { return Mid(0, nCount); }
    CStdStr Right(int nCount) const {
        if (nCount < 0) nCount = 0;
        if (nCount > GetLength()) nCount = GetLength();
        return Mid(GetLength() - nCount, nCount);
    }

    int Replace(const CT* szOld, const CT* szNew);
    int Find(const CT* sz, int nStart = 0) const;
    int Find(CT c, int nStart = 0) const;
    int ReverseFind(CT c) const;

    CT GetAt(int nIndex) const;
    CT* GetBuffer(int nMinLen = -1);
    void ReleaseBuffer(int nNewLen = -1);
    CT* GetBufferSetLength(int nNewLen);

    CStdStr& MakeLower();
    CStdStr& MakeUpper();
    CStdStr& TrimLeft();
    CStdStr& TrimRight();
    CStdStr& Trim() { TrimRight(); return TrimLeft(); }
    int CompareNoCase(const CT* sz) const;
};

typedef CStdStr<char> CXString;
typedef CStdStr<char> CStdStringA;

inline CXString operator+(const CXString& a, const CXString& b) { CXString r(a); r += b; return r; }
inline CXString operator+(const CXString& a, const char* b) { CXString r(a); r += b; return r; }
inline CXString operator+(const char* a, const CXString& b) { CXString r(a); r += b; return r; }
inline CXString operator+(const CXString& a, char b) { CXString r(a); r += b; return r; }
