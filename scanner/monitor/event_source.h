// What the monitor's loop asks of a source of file events: a descriptor to poll, the roots to
// watch, and the paths of files written or moved in below them. Two kernel interfaces stand
// behind it: fanotify (one mark per filesystem, root only) and inotify (one watch per
// directory); OpenEventSource picks one.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class MonitorEventSource {
public:
    using FileSink = std::function<void(const std::string& path)>;

    virtual ~MonitorEventSource() = default;
    virtual int Fd() const = 0;
    // FALSE when none of the roots can be watched.
    virtual bool WatchRoots(const std::vector<std::string>& roots) = 0;
    // Reads what is ready on Fd() and hands each file to sink; after lost events, every file
    // below the roots.
    virtual void ReadEvents(const FileSink& sink) = 0;
    virtual uint64_t Overflows() const = 0;
    // What is watched, for the start line ("12 directories through inotify").
    virtual std::string Describe() const = 0;
    // A caveat for the operator after the start, or empty.
    virtual std::string Caveat() const { return {}; }
    // Directories (each with everything below it) left unwatched because the kernel's watches
    // ran out; the loop covers them with CoverUnwatched until they can be watched again.
    virtual std::vector<std::string> UnwatchedDirs() const { return {}; }
    // Tries to watch those directories again and hands to sink every file below the ones that
    // stay unwatched (and below the ones newly watched) whose change time is sinceSec or later.
    virtual void CoverUnwatched(const FileSink& sink, time_t sinceSec) {
        (void)sink;
        (void)sinceSec;
    }
};

// Which interface the monitor uses: the MonitorEvents key of pmx.conf.
enum class EventInterface { Automatic, Fanotify, Inotify };

// "auto" (or empty), "fanotify" or "inotify", in any case; FALSE for anything else.
bool ParseEventInterface(const std::string& text, EventInterface& out);

// A source watching the roots. Automatic tries fanotify first and falls back to inotify when
// fanotify cannot start (not root, an old kernel, a container, a filesystem it cannot mark),
// with the reason in note. Null when nothing could watch the roots (the reason in note).
std::unique_ptr<MonitorEventSource> OpenEventSource(EventInterface wanted, const std::vector<std::string>& roots,
                                                    std::string& note);
