// CFileName: the content hash of a file (with the page kind it shows: PHP or script-encoded
// ASP), the small file utilities the scanner and the remediation use, and the byte-range
// search memstr. One process-wide instance, fileoperator.
#pragma once

#include <string_view>

#include <memory>

#include "kolt/stdcstring.h"
#include "kolt/types.h"
#include "kolt/xsemaphore.h"

// The PHP opening tag renderings are written with; FindPhpOpenTag finds it in any letter case.
extern const char* const php_beg_flag;

// Files of this size or larger are neither hashed nor scanned.
inline constexpr UINT kMaxScanFileSize = 1048576;
// The scratch buffer of the PHP deobfuscator: a whole file plus 64 zero bytes behind it.
inline constexpr UINT kCodeBufSize = kMaxScanFileSize + 64;

// Kinds returned by GetFileHash; callers compare with these numbers.
enum FileHashKind {
    FILEHASH_NONE = 0,     // not hashed: unreadable, empty or too large
    FILEHASH_PLAIN = 1,    // hashed (and, when asked, neither PHP nor encoded ASP)
    FILEHASH_PHP = 3,      // contains "<?php"
    FILEHASH_ENC_ASP = 5,  // no "<?php", but the encoded-ASP page directive
};

class CFileName {
public:
    CFileName();
    CFileName(const CFileName&) = delete;
    CFileName& operator=(const CFileName&) = delete;
    virtual ~CFileName();

    // The content hash (32 lower-case hex digits of the MD5 of the raw bytes) and the kind.
    // With gettype false a hashed file is always FILEHASH_PLAIN. With hashPlain false a file of
    // kind FILEHASH_PLAIN is classified without being hashed (hash stays empty).
    int GetFileHash(const char* pszPath, CXString& hash, bool gettype, bool hashPlain = true);
    // The same for the entry name of the open directory dirFd.
    int GetFileHash(int dirFd, const char* name, CXString& hash, bool gettype, bool hashPlain = true);
    // The content hash of a file of any size: 1 hashed, 0 not (missing or empty file).
    int GetBigFileHash(const char* pszPath, CXString& hash);
    // Length in bytes of a regular file; 0 when it cannot be opened or is not a regular file.
    UINT GetFileLength(const char* pszPath);

    static int CopyFile(const char* pszSrc, const char* pszDst, int bFailIfExists);
    static int DeleteFile(const char* pszPath);
    static int CreateDirectory(const char* pszPath);
    static int PathFileExist(const char* pszPath);
    // The text before the last '/', or the empty text.
    static CXString GetFilePath(const CXString& path);
    // The one place where a platform that needs attributes cleared before a file is deleted or
    // rewritten would do so; here it only looks at the path.
    void CheckAttrForDelete(const char* pszPath);

    // First occurrence of the zero-terminated pattern in the byte range, or null.
    static const char* memstr(const char* data, long len, const char* pattern);

    // Whether the file is nothing but the code (surrounding blanks aside).
    bool isMaliciousCodeWhole(const char* pszPath, const CXString& code);
    // Deletes a file that is nothing but the code, or cuts every occurrence of the code out of
    // it (overwrites it with filler in a file holding zero bytes). True when the file changed.
    bool RemoveCode(const char* pszPath, const CXString& code);

    // The PHP deobfuscator's entry: appends the rendering of the file's PHP code to out; false
    // when the file holds no "<?php". Defined with the deobfuscator.
    bool ExtractCode(const char* pszPath, CXString& out);
    // The same for code already read (and rewritten) by the caller.
    bool ExtractCodeFromText(std::string_view text, CXString& out);

    CXSemMutex m_semBuffer;  // guards buffer
    CXSemMutex m_semCode;    // guards codebuf
    std::unique_ptr<char[]> buffer;   // kMaxScanFileSize bytes: the code-removal read buffer
    std::unique_ptr<char[]> codebuf;  // kCodeBufSize bytes: the deobfuscator's scratch copy

private:
    bool IsEncodedAspPage(const char* data, size_t len);

    struct CompiledPattern;
    // The encoded-ASP page directive, compiled once, case-insensitive; shared by every thread.
    std::unique_ptr<CompiledPattern> pPcre;
};

inline const char* memstr(const char* data, long len, const char* pattern) {
    return CFileName::memstr(data, len, pattern);
}

// The first PHP open tag in data, in any letter case as PHP accepts it ("<?php", "<?PHP");
// nullptr when there is none.
const char* FindPhpOpenTag(const char* data, size_t len);

extern CFileName fileoperator;
