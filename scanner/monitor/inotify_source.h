// File events below the watched roots through inotify: one watch per directory, added for every
// directory that appears (created or moved in). Files closed after writing, moved in or created (a
// hard link to a file written elsewhere) are reported; a directory that appears reports every file
// already in it, and a lost-event overflow reports every file below the roots, so nothing written
// is missed.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "monitor/event_source.h"

class InotifySource : public MonitorEventSource {
public:
    InotifySource();
    ~InotifySource() override;
    InotifySource(const InotifySource&) = delete;
    InotifySource& operator=(const InotifySource&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const override { return m_fd; }
    // Watches every directory below the roots (links are not followed); FALSE when none could
    // be watched. Directories that could not be watched are counted in Unwatched().
    bool WatchRoots(const std::vector<std::string>& roots) override;
    void ReadEvents(const FileSink& sink) override;
    uint64_t Overflows() const override { return m_overflows; }
    std::string Describe() const override;
    std::string Caveat() const override;

    size_t WatchCount() const { return m_dirs.size(); }
    uint64_t Unwatched() const { return m_unwatched; }

    std::vector<std::string> UnwatchedDirs() const override { return {m_exhausted.begin(), m_exhausted.end()}; }
    void CoverUnwatched(const FileSink& sink, time_t sinceSec) override;

private:
    // sinceSec: only files changed at or after it go to sink (0: every file).
    void WatchTree(const std::string& dir, const FileSink* sink, time_t sinceSec = 0);
    void ReportFilesBelow(const std::string& dir, const FileSink& sink, time_t sinceSec) const;
    void Rescan(const FileSink& sink);

    int m_fd = -1;
    std::vector<std::string> m_roots;
    std::unordered_map<int, std::string> m_dirs;  // watch descriptor -> directory path
    uint64_t m_unwatched = 0;
    std::set<std::string> m_exhausted;  // top directories left unwatched for want of watches
    uint64_t m_overflows = 0;
};
