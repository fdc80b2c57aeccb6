// What a run could not look at, by path and reason: unreadable files and directories, links the
// walk did not follow, files too large for the rules, files the sandbox should have run. Said on
// screen and in the JSON report, and a run that found nothing but left something out ends with
// status 2, so a nightly job never reports a clean machine it has not fully seen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class NotScannedReason {
    Unreadable,          // a file or directory that exists but could not be opened or listed
    LinkLoop,            // a link that leads back to a directory it lies in
    LinkToSystem,        // a link into /proc, /sys or /dev
    TooLarge,            // a file past the size the rules scan
    SandboxUnavailable,  // a file that was to be run in the sandbox, which cannot start here
};

struct NotScannedEntry {
    std::string path;
    NotScannedReason reason;
};

// The reason's key in the JSON report ("unreadable", "link_loop", ...).
const char* NotScannedKey(NotScannedReason reason);
// The reason as the screen says it.
const char* NotScannedText(NotScannedReason reason);

// Thread-safe. A path is kept once (the first reason wins); past kMaxNotScannedPaths only the
// count grows, so a monitor running for months on a tree of locked files stays bounded.
constexpr size_t kMaxNotScannedPaths = 1000000;
void NoteNotScanned(const std::string& path, NotScannedReason reason);
// Every path kept, in the order they were met.
std::vector<NotScannedEntry> NotScannedEntries();
uint64_t NotScannedCount();
void ClearNotScanned();

// The count and the first kNotScannedShown paths with their reasons, control bytes escaped;
// nothing when the list is empty.
constexpr size_t kNotScannedShown = 20;
void PrintNotScanned(FILE* out);
