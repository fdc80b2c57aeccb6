// The file entry of the deobfuscator: reads a file into the scratch buffer and renders every
// "<?php" block of it (the tag in any letter case) (only the first one when the content holds a zero byte, since decoding
// stops there).
#include <cstring>

#include "analysis/file_name.h"
#include "analysis/php_decoder.h"
#include "analysis/scanned_file.h"

namespace {

constexpr size_t kZeroTail = 64;
constexpr size_t kReadPiece = 64 * 1024;

void BeginBlock(CXString& out) {
    out += php_beg_flag;
    out += "\r\n";
}

// Reads up to size bytes in pieces; returns how many arrived (a file that shrank gives fewer).
size_t ReadInPieces(const CScannedFile& f, char* buf, size_t size, size_t pieceSize) {
    if (pieceSize == 0) pieceSize = kReadPiece;
    size_t got = 0;
    while (got < size) {
        size_t want = size - got < pieceSize ? size - got : pieceSize;
        long n = f.Read(buf + got, want, static_cast<off_t>(got));
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (static_cast<size_t>(n) < want) break;
    }
    return got;
}

}  // namespace

bool ExtractCodeFromBuffer(char* text, size_t size, CXString& out) {
    const char* end = text + size;
    phpdec::ResetLimits();
    if (strlen(text) != size) {
        const char* tag = FindPhpOpenTag(text, size);
        if (!tag) return false;
        mapPhpVarValue.RemoveAll();
        BeginBlock(out);
        char* pos = text + (tag - text) + 5;
        php_decode(pos, end, out);
        return true;
    }
    char* pos = const_cast<char*>(FindPhpOpenTag(text, size));
    if (!pos) return false;
    mapPhpVarValue.RemoveAll();
    while (pos && *pos) {
        BeginBlock(out);
        pos += 5;
        php_decode(pos, end, out);
        if (phpdec::Exhausted() || out.size() > phpdec::kMaxRendering) break;
        if (!*pos || pos >= end) break;
        pos = const_cast<char*>(FindPhpOpenTag(pos, static_cast<size_t>(end - pos)));
    }
    return true;
}

bool ExtractCodeFromFile(const char* path, char* buf, size_t bufSize, CXString& out, size_t pieceSize) {
    CScannedFile f;
    if (bufSize <= kZeroTail || !f.Open(path)) return false;
    // Larger files are refused: the buffer holds the content and the zero bytes behind it.
    if (f.Size() < 0 || static_cast<unsigned long long>(f.Size()) > bufSize - kZeroTail) return false;
    size_t size = ReadInPieces(f, buf, static_cast<size_t>(f.Size()), pieceSize);
    memset(buf + size, 0, kZeroTail);
    return ExtractCodeFromBuffer(buf, size, out);
}

bool CFileName::ExtractCodeFromText(std::string_view text, CXString& out) {
    CXCriticalSection lock(m_semCode);
    if (text.size() > kMaxScanFileSize - 1) return false;
    memcpy(codebuf.get(), text.data(), text.size());
    memset(codebuf.get() + text.size(), 0, kZeroTail);
    return ExtractCodeFromBuffer(codebuf.get(), text.size(), out);
}

bool CFileName::ExtractCode(const char* pszPath, CXString& out) {
    CXCriticalSection lock(m_semCode);
    // kMaxScanFileSize - 1 is the largest content: files of 1 MiB and more are never decoded.
    return ExtractCodeFromFile(pszPath, codebuf.get(), kMaxScanFileSize - 1 + kZeroTail, out, kReadPiece);
}
