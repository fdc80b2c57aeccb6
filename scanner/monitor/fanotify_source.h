// File events below the watched roots through fanotify: one mark per filesystem that holds a root,
// reporting the directory (as a file handle) and the name of each file closed after writing, moved
// in or created (a hard link included). Events anywhere else on those filesystems are dropped once
// their path is known. Needs CAP_SYS_ADMIN and a kernel that reports directory handles with names;
// the constructor leaves Error() set when it cannot start.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "monitor/event_source.h"

class FanotifySource : public MonitorEventSource {
public:
    FanotifySource();
    ~FanotifySource() override;
    FanotifySource(const FanotifySource&) = delete;
    FanotifySource& operator=(const FanotifySource&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Why fanotify could not start or could not mark a root's filesystem; empty when it could.
    const std::string& Error() const { return m_error; }

    int Fd() const override { return m_fd; }
    // Every root's filesystem must take the mark: a root fanotify cannot see would be a root
    // silently unwatched, so one failure fails the whole.
    bool WatchRoots(const std::vector<std::string>& roots) override;
    void ReadEvents(const FileSink& sink) override;
    uint64_t Overflows() const override { return m_overflows; }
    std::string Describe() const override;

private:
    struct Root {
        std::string given;  // as the operator named it; reported paths start with it
        std::string real;   // its canonical path, which resolved handles start with
        int fd = -1;        // the root opened: names the mount a handle is opened on (O_PATH will not do)
        unsigned char fsid[8] = {};
    };

    bool MarkFilesystemOf(const Root& root);
    void HandleName(const unsigned char* fsid, const void* handle, const char* name, bool isDir,
                    const FileSink& sink);
    // The path of name in the directory the handle names, as below the root that holds it;
    // empty when it lies outside every root.
    std::string ResolveBelowRoots(const unsigned char* fsid, const void* handle, const char* name) const;
    void Walk(const std::string& top, const FileSink& sink) const;

    int m_fd = -1;
    std::string m_error;
    std::vector<Root> m_roots;
    size_t m_filesystems = 0;
    uint64_t m_overflows = 0;
};
