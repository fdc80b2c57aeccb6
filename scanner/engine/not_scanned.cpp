// The run's list of what it did not scan.
#include "engine/not_scanned.h"

#include <mutex>
#include <unordered_set>

#include "kolt/xescape.h"

namespace {
struct NotScannedList {
    std::mutex lock;
    std::vector<NotScannedEntry> entries;
    std::unordered_set<std::string> paths;
    uint64_t count = 0;
};

NotScannedList& List() {
    static NotScannedList list;
    return list;
}
}  // namespace

const char* NotScannedKey(NotScannedReason reason) {
    switch (reason) {
        case NotScannedReason::Unreadable: return "unreadable";
        case NotScannedReason::LinkLoop: return "link_loop";
        case NotScannedReason::LinkToSystem: return "link_to_system";
        case NotScannedReason::TooLarge: return "too_large";
        case NotScannedReason::SandboxUnavailable: return "sandbox_unavailable";
    }
    return "";
}

const char* NotScannedText(NotScannedReason reason) {
    switch (reason) {
        case NotScannedReason::Unreadable: return "cannot be read";
        case NotScannedReason::LinkLoop: return "link not followed: it loops";
        case NotScannedReason::LinkToSystem: return "link not followed: it leads into /proc, /sys or /dev";
        case NotScannedReason::TooLarge: return "too large for the rules";
        case NotScannedReason::SandboxUnavailable: return "not run: the sandbox is unavailable";
    }
    return "";
}

void NoteNotScanned(const std::string& path, NotScannedReason reason) {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    if (list.paths.size() >= kMaxNotScannedPaths) {
        ++list.count;
        return;
    }
    if (!list.paths.insert(path).second) return;
    list.entries.push_back({path, reason});
    ++list.count;
}

std::vector<NotScannedEntry> NotScannedEntries() {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.entries;
}

uint64_t NotScannedCount() {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.count;
}

void ClearNotScanned() {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    list.entries.clear();
    list.paths.clear();
    list.count = 0;
}

void PrintNotScanned(FILE* out) {
    std::vector<NotScannedEntry> entries = NotScannedEntries();
    uint64_t count = NotScannedCount();
    if (count == 0) return;
    fprintf(out, "\tNot scanned: %llu (every path is in the JSON report, -j)\n", (unsigned long long)count);
    for (size_t i = 0; i < entries.size() && i < kNotScannedShown; ++i)
        fprintf(out, "\t  %s: %s\n", EscapeControls(entries[i].path).c_str(), NotScannedText(entries[i].reason));
    if (count > kNotScannedShown) fprintf(out, "\t  ... and %llu more\n", (unsigned long long)(count - kNotScannedShown));
}
