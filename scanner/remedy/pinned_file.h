// A recorded file, opened for handling so that it is the file the scan saw: the path is
// resolved one directory at a time without following a link anyone but root could have
// planted or swapped, the file itself must be a regular file and no link, and its content
// must still have the content hash recorded at scan time. Deleting and rewriting then go
// through the directory descriptor that was opened, never through the path again.
#pragma once

#include <sys/stat.h>

#include <string>

#include "kolt/stdcstring.h"
#include "kolt/xfile.h"

class PinnedFile {
public:
    // Opens the file at the absolute path; false with Error() set when it cannot be opened
    // safely.
    bool Open(const CXString& path);
    // Reads the content and compares its hash with the recorded one; false with Error() set on
    // a mismatch or a read failure.
    bool MatchesRecordedHash(const CXString& recordedHash);

    // The content read by MatchesRecordedHash.
    const std::string& Content() const { return m_content; }
    int Descriptor() const { return m_file.GetHandle(); }

    // Removes the directory entry, when it still names the opened file.
    bool Delete();
    // Replaces the content through a temporary file in the same directory and a rename, keeping
    // the permission bits and, where allowed, the owner.
    bool Rewrite(const std::string& content);

    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& why);
    bool FailErrno(const char* what);
    bool StillTheSameEntry();

    CXFileFd m_dir;
    CXFileFd m_file;
    std::string m_name;
    struct stat m_stat {};
    std::string m_content;
    std::string m_error;
};

// Opens the directory at an absolute path (O_PATH), one component at a time. A symbolic link
// on the way is followed only when the directory holding it is owned by root and writable by
// nobody else; any other link ends the walk. -1 with why set on failure.
int OpenDirectoryWithoutForeignLinks(const std::string& path, std::string* why);
