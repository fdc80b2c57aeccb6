// In-place functions on zero-terminated byte strings: bounded copy, trim, and splitting into
// fields at a delimiter (the delimiters are overwritten with terminators).
#pragma once

#include <cstddef>

// Copies up to nMax characters and sets pDest[nMax - 1] to 0. No terminator is written right
// after a shorter copy, so callers clear the destination first. Returns pDest.
char* XStrCpyNA(char* pDest, const char* pSrc, size_t nMax);

// Cuts space, tab, CR and LF at both ends: writes a terminator after the last other character
// and returns a pointer to the first one.
char* XStrTrimA(char* pStr);

// Cuts pStr at each cDelim and stores each field's start in ppFields, at most nMaxFields
// (the rest is dropped). Adjacent delimiters give empty fields, a trailing one a final empty
// field. Returns the number of fields.
int XStrSplitA(char* pStr, char** ppFields, int nMaxFields, char cDelim);
// XStrSplitA, then every field trimmed.
int XStrSplitExA(char* pStr, char** ppFields, int nMaxFields, char cDelim);

// As XStrSplitA, but any of the nDelims characters of pDelims separates fields, and a
// delimiter at the very end gives no final empty field; an empty string gives 0.
int XStrSplitMdA(char* pStr, char** ppFields, int nMaxFields, const char* pDelims, int nDelims);
int XStrSplitMdExA(char* pStr, char** ppFields, int nMaxFields, const char* pDelims, int nDelims);

// Fixed-point text of fValue with nPrecision decimals ("%.*f"), cut to nBufSize - 2
// characters; nBufSize must be at least 24. Returns pBuf.
char* XFormatFloatA(double fValue, int nPrecision, char* pBuf, size_t nBufSize);
