// Zero-terminated string helpers used by the configuration readers.
#include "kolt/xestring.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

void TrimFields(char** ppFields, int n) {
    // Each pointer moves past the leading blanks, and trailing blanks are cut by a zero written in
    // place.
    for (int i = 0; i < n; ++i) ppFields[i] = XStrTrimA(ppFields[i]);
}

}  // namespace

char* XStrCpyNA(char* pDest, const char* pSrc, size_t nMax) {
    assert(pDest && pSrc);
    // With nMax 0 nothing is written, not even a terminator.
    if (nMax == 0) return pDest;
    for (size_t i = 0; i < nMax && pSrc[i]; ++i) pDest[i] = pSrc[i];
    pDest[nMax - 1] = 0;
    return pDest;
}

// Returns a pointer into the same buffer, past leading spaces, tabs, CR and LF, and cuts trailing
// ones with a zero written in place; an all-blank string becomes empty.
char* XStrTrimA(char* pStr) {
    assert(pStr);
    while (IsBlank(*pStr)) ++pStr;
    size_t len = strlen(pStr);
    while (len > 0 && IsBlank(pStr[len - 1])) --len;
    pStr[len] = 0;
    return pStr;
}

int XStrSplitA(char* pStr, char** ppFields, int nMaxFields, char cDelim) {
    assert(pStr && ppFields);
    int n = 0;
    char* p = pStr;
    // Delimiters are overwritten with zeros: "a,b,,c" gives four fields with the third empty. With
    // a limit of 2 it gives "a" and "b", and the text after the second comma is not returned. An
    // empty string still yields one empty field.
    while (n < nMaxFields) {
        ppFields[n++] = p;
        char* next = strchr(p, cDelim);
        if (!next) break;
        *next = 0;
        p = next + 1;
    }
    return n;
}

int XStrSplitExA(char* pStr, char** ppFields, int nMaxFields, char cDelim) {
    int n = XStrSplitA(pStr, ppFields, nMaxFields, cDelim);
    TrimFields(ppFields, n);
    return n;
}

int XStrSplitMdA(char* pStr, char** ppFields, int nMaxFields, const char* pDelims, int nDelims) {
    assert(pStr && ppFields && pDelims);
    // Unlike XStrSplitA, an empty string yields no fields, and a delimiter at the very end adds no
    // empty field: "a;b;" gives two.
    if (!*pStr || nMaxFields <= 0) return 0;
    auto isDelim = [&](char c) { return memchr(pDelims, c, static_cast<size_t>(nDelims)) != nullptr; };
    int n = 0;
    char* p = pStr;
    while (n < nMaxFields && *p) {
        ppFields[n++] = p;
        while (*p && !isDelim(*p)) ++p;
        if (!*p) break;
        *p++ = 0;
    }
    return n;
}

int XStrSplitMdExA(char* pStr, char** ppFields, int nMaxFields, const char* pDelims, int nDelims) {
    int n = XStrSplitMdA(pStr, ppFields, nMaxFields, pDelims, nDelims);
    TrimFields(ppFields, n);
    return n;
}

char* XFormatFloatA(double fValue, int nPrecision, char* pBuf, size_t nBufSize) {
    assert(pBuf && nBufSize >= 24);
    snprintf(pBuf, nBufSize - 1, "%.*f", nPrecision, fValue);
    return pBuf;
}
