// The run's list of what it did not scan, or scanned only in part.
#include "engine/not_scanned.h"

#include <mutex>
#include <unordered_set>

#include "engine/large_files.h"
#include "kolt/xescape.h"

namespace {
// Shared by every thread under lock. entries keeps the order paths were met, paths rejects
// repeats, and the two counts are kept apart from entries because they keep growing past the cap.
struct NotScannedList {
    std::mutex lock;
    std::vector<NotScannedEntry> entries;
    std::unordered_set<std::string> paths;
    uint64_t leftOut = 0;  // paths not scanned at all
    uint64_t cut = 0;      // files scanned only at both ends
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe.
NotScannedList& List() {
    static NotScannedList list;
    return list;
}

bool IsCut(const NotScannedEntry& entry) { return entry.reason == NotScannedReason::CutBySize; }

void Note(NotScannedEntry entry) {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    // The count is picked before the cap check, so a path beyond the cap still counts under its
    // own reason.
    uint64_t& count = IsCut(entry) ? list.cut : list.leftOut;
    // Once the cap is reached, every note only increments its count, with no check for a repeated
    // path.
    if (list.paths.size() >= kMaxNotScannedPaths) {
        ++count;
        return;
    }
    // Below the cap a repeated path returns before counting, so the first reason wins: a path
    // noted as cut and later as unreadable counts once, as cut.
    if (!list.paths.insert(entry.path).second) return;
    list.entries.push_back(std::move(entry));
    ++count;
}

// Copies the matching entries while holding the lock, so callers walk the copy without it.
std::vector<NotScannedEntry> EntriesWhere(bool cut) {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    std::vector<NotScannedEntry> chosen;
    for (const NotScannedEntry& entry : list.entries)
        if (IsCut(entry) == cut) chosen.push_back(entry);
    return chosen;
}

// count includes paths past the cap, so the remainder can exceed the stored entries: a count of 25
// prints "... and 5 more".
void PrintMore(FILE* out, uint64_t count) {
    if (count > kNotScannedShown) fprintf(out, "\t  ... and %llu more\n", (unsigned long long)(count - kNotScannedShown));
}
}  // namespace

const char* NotScannedKey(NotScannedReason reason) {
    switch (reason) {
        case NotScannedReason::Unreadable: return "unreadable";
        case NotScannedReason::LinkLoop: return "link_loop";
        case NotScannedReason::LinkToSystem: return "link_to_system";
        case NotScannedReason::SandboxUnavailable: return "sandbox_unavailable";
        case NotScannedReason::CutBySize: return "cut_by_size";
    }
    // Reached only for a value outside the enum's named reasons.
    return "";
}

const char* NotScannedText(NotScannedReason reason) {
    switch (reason) {
        case NotScannedReason::Unreadable: return "cannot be read";
        case NotScannedReason::LinkLoop: return "link not followed: it loops";
        case NotScannedReason::LinkToSystem: return "link not followed: it leads into /proc, /sys or /dev";
        case NotScannedReason::SandboxUnavailable: return "not run: the sandbox is unavailable";
        case NotScannedReason::CutBySize: return "cut by size: only the first and last MiB scanned";
    }
    return "";
}

void NoteNotScanned(const std::string& path, NotScannedReason reason) { Note({path, reason}); }

void NoteCutBySize(const std::string& path, off_t size) { Note({path, NotScannedReason::CutBySize, size}); }

std::vector<NotScannedEntry> NotScannedEntries() { return EntriesWhere(false); }

std::vector<NotScannedEntry> CutBySizeEntries() { return EntriesWhere(true); }

uint64_t NotScannedCount() {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.leftOut;
}

uint64_t CutBySizeCount() {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    return list.cut;
}

bool LeftAnythingOut() { return NotScannedCount() > 0 || CutBySizeCount() > 0; }

// All four parts reset under one lock, so a path noted before the reset can be listed and counted
// again.
void ClearNotScanned() {
    NotScannedList& list = List();
    std::lock_guard<std::mutex> guard(list.lock);
    list.entries.clear();
    list.paths.clear();
    list.leftOut = 0;
    list.cut = 0;
}

void PrintNotScanned(FILE* out) {
    // The count and the entries are read under separate locks, so a note in between can make them
    // differ; the count decides the "more" line.
    if (uint64_t count = NotScannedCount()) {
        std::vector<NotScannedEntry> entries = NotScannedEntries();
        fprintf(out, "\tNot scanned: %llu (every path is in the JSON report, -j)\n", (unsigned long long)count);
        for (size_t i = 0; i < entries.size() && i < kNotScannedShown; ++i)
            fprintf(out, "\t  %s: %s\n", EscapeControls(entries[i].path).c_str(), NotScannedText(entries[i].reason));
        PrintMore(out, count);
    }
    if (uint64_t count = CutBySizeCount()) {
        std::vector<NotScannedEntry> cut = CutBySizeEntries();
        // Shifting the byte limit by 20 gives MiB: a 64 MiB limit prints as 64.
        fprintf(out, "\tFiles larger than %lld MiB, scanned only in their first and last MiB: %llu\n",
                static_cast<long long>(kWholeScanLimit >> 20), (unsigned long long)count);
        for (size_t i = 0; i < cut.size() && i < kNotScannedShown; ++i)
            fprintf(out, "\t  %s (%lld bytes)\n", EscapeControls(cut[i].path).c_str(), static_cast<long long>(cut[i].size));
        PrintMore(out, count);
    }
}
