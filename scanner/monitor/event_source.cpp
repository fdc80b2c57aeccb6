// The choice between fanotify and inotify for the monitor.
#include "monitor/event_source.h"

#include <strings.h>
#include <unistd.h>

#include "monitor/fanotify_source.h"
#include "monitor/inotify_source.h"

bool ParseEventInterface(const std::string& text, EventInterface& out) {
    // Empty text means "auto", and case is ignored; unknown text returns false and leaves out
    // unchanged.
    if (text.empty() || strcasecmp(text.c_str(), "auto") == 0)
        out = EventInterface::Automatic;
    else if (strcasecmp(text.c_str(), "fanotify") == 0)
        out = EventInterface::Fanotify;
    else if (strcasecmp(text.c_str(), "inotify") == 0)
        out = EventInterface::Inotify;
    else
        return false;
    return true;
}

namespace {
std::unique_ptr<MonitorEventSource> OpenFanotify(const std::vector<std::string>& roots, std::string& note) {
    // Checked before anything is opened, so the note can say why fanotify was not tried.
    if (geteuid() != 0) {
        note = "fanotify needs root";
        return nullptr;
    }
    auto source = std::make_unique<FanotifySource>();
    if (source->IsOpen() && source->WatchRoots(roots)) return source;
    // The source's own error text is preferred; the generic text covers a failure that left it
    // empty.
    note = source->Error().empty() ? "fanotify could not watch the roots" : source->Error();
    return nullptr;
}

std::unique_ptr<MonitorEventSource> OpenInotify(const std::vector<std::string>& roots, std::string& note) {
    auto source = std::make_unique<InotifySource>();
    if (source->IsOpen() && source->WatchRoots(roots)) return source;
    note = source->IsOpen() ? "none of the roots can be watched" : "inotify cannot start";
    return nullptr;
}
}  // namespace

std::unique_ptr<MonitorEventSource> OpenEventSource(EventInterface wanted, const std::vector<std::string>& roots,
                                                    std::string& note) {
    // Cleared so that a source opened without any fallback comes back with an empty note.
    note.clear();
    if (wanted == EventInterface::Inotify) return OpenInotify(roots, note);
    std::unique_ptr<MonitorEventSource> source = OpenFanotify(roots, note);
    // Only an explicit fanotify request returns here on failure, with fanotify's note; Automatic
    // falls through to inotify.
    if (source || wanted == EventInterface::Fanotify) return source;
    // Saved because OpenInotify overwrites the note on failure; on success the note names the
    // fanotify reason and the fallback.
    std::string why = note;
    source = OpenInotify(roots, note);
    if (source) note = why + "; inotify is used instead";
    return source;
}
