// The one way the scanner reads a file it scans. Web roots are attacker-controlled: a scanned
// name may be swapped for a FIFO, a device or a link between the walk and the read. Every
// read therefore opens without following a final link and without blocking, checks through
// the descriptor that it holds a regular file, and reads only through that descriptor.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "kolt/cfree.h"

class CScannedFile {
public:
    CScannedFile() = default;
    ~CScannedFile();
    CScannedFile(CScannedFile&& other) noexcept;
    CScannedFile& operator=(CScannedFile&& other) noexcept;
    CScannedFile(const CScannedFile&) = delete;
    CScannedFile& operator=(const CScannedFile&) = delete;

    // Opens name relative to dirFd (AT_FDCWD for a path) when it is a regular file; false
    // for a link, FIFO, device, directory or anything that cannot be opened (errno says why).
    // A path too long for the system calls is opened one directory at a time below its
    // longest prefix that fits, never following a link in those directories.
    bool Open(const char* name, int dirFd = AT_FDCWD);
    void Close();

    // The monitor reads a path some time after an event named it: a directory on the way may
    // have been swapped for a link meanwhile. Once roots are set, an absolute path opened
    // with AT_FDCWD is opened from the longest root it lies below, one directory at a time,
    // following no link below the root (as the walk of a scan reaches it); a path below no
    // root (the program's own files) is opened as before. Set before any reader starts; read
    // only afterwards.
    static void ConfineToRoots(std::vector<std::string> roots);

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // The size fstat reported when the file was opened.
    off_t Size() const { return m_size; }

    // Reads up to cap bytes from offset, going on after short reads; the number read, -1 on
    // a read error.
    long Read(char* buf, size_t cap, off_t offset = 0) const;
    // The whole content when it is smaller than cap bytes; false when larger or unreadable.
    bool ReadAll(std::string& out, size_t cap) const;

    // A stdio stream over a duplicate of the descriptor, for line-oriented readers; null
    // when the file is not open.
    FilePtr Stream() const;

private:
    int m_fd = -1;
    off_t m_size = 0;
};
