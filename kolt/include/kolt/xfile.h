// Thin owners of a C stream (CXFile) and of a descriptor (CXFileFd), and static path helpers
// (CXFilePath). The owners close what they hold when destroyed.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

class CXFile {
public:
    CXFile() = default;
    CXFile(const CXFile&) = delete;
    CXFile& operator=(const CXFile&) = delete;
    virtual ~CXFile() { Close(); }

    // Opens with a standard stream mode ("r", "rb", "w", ...); FALSE when it cannot.
    BOOL Open(const char* pszName, const char* pszMode);
    // Open after creating the file's directory (one level) when it is missing.
    BOOL OpenWithCreateDir(const char* pszName, const char* pszMode);
    size_t Read(void* pBuf, size_t n);
    size_t Write(const void* pBuf, size_t n);
    // Size in bytes, without moving the position; -1 when closed or unknown.
    INT64 GetSize();
    INT64 GetOffset();
    int OutString(const char* pszFmt, ...) __attribute__((format(printf, 2, 3)));
    // Adopts an open stream: FALSE when one is held already or fp is NULL.
    BOOL Attach(FILE* fp);
    FILE* Detach();
    void Close();
    BOOL Flush();
    BOOL IsOpen() const { return m_fp != nullptr; }
    FILE* GetHandle() const { return m_fp; }

private:
    FILE* m_fp = nullptr;
};

class CXFileFd {
public:
    CXFileFd() = default;
    CXFileFd(const CXFileFd&) = delete;
    CXFileFd& operator=(const CXFileFd&) = delete;
    virtual ~CXFileFd() { Close(); }

    // open(2) with the given flags (O_CLOEXEC is always added) and mode; FALSE on failure.
    BOOL Open(const char* pszName, int nFlags, mode_t nMode = 0644);
    BOOL OpenWithCreateDir(const char* pszName, int nFlags, mode_t nMode = 0644);
    ssize_t Read(void* pBuf, size_t n);
    ssize_t Write(const void* pBuf, size_t n);
    INT64 GetSize();
    INT64 GetOffset();
    int OutString(const char* pszFmt, ...) __attribute__((format(printf, 2, 3)));
    BOOL Attach(int fd);
    int Detach();
    void Close();
    BOOL Flush();
    BOOL IsOpen() const { return m_fd >= 0; }
    int GetHandle() const { return m_fd; }

private:
    int m_fd = -1;
};

class CXFilePath {
public:
    // Cuts everything after the last '/' or '\\' in place (the separator stays), unless the
    // path names an existing directory or has no separator.
    static char* GetFileDir(char* pszPath);
    static CXString GetFileDir(const CXString& strPath);
    static BOOL IsDirExist(const char* pszPath);
    static BOOL IsFilePathExist(const char* pszPath);
    // Regular file / directory, following symbolic links.
    static BOOL IsPathFile(const char* pszPath);
    static BOOL IsPathDir(const char* pszPath);
    static char* Dos2Unix(char* pszPath);
    static char* Unix2Dos(char* pszPath);
    // Replaces each of * / : < > ? \ | with '#'.
    static char* NormalizeFileName(char* pszName);
    // Creates the directory that would hold pszFile (one level, 0777 before the umask).
    static BOOL CreateFileDir(const char* pszFile);
};

// Writes every byte to the descriptor, going on after signals and short writes; false on any error.
bool XWriteAll(int fd, const void* data, size_t len);

// Replaces the file at path with the bytes: they go to a new temporary file in the same
// directory, which is then renamed over path. Whatever path named before (a planted link
// included) is replaced, never written through; an interruption leaves the old file or the
// new one, never a mix. The new file gets mode (the umask does not apply).
bool XReplaceFile(const char* path, const void* data, size_t len, unsigned mode);

// The program directory's working files (the findings database, caches, downloaded profiles)
// hold paths, findings and excerpts: they are the owner's alone. Creates path with mode 0600
// when it is missing and create is set, and takes every group and other permission off an
// existing regular file of this user (one an older version left readable). Never follows a
// link, and never opens the file for reading or writing, so the record locks this process holds
// on it (an open SQLite connection's) stay in place. True when path is now such a private
// file, or is missing and create is not set.
bool XMakePrivateFile(const char* path, bool create);
