// What a run could not look at, or looked at only in part, by path and reason: unreadable files
// and directories, links the walk did not follow, files the sandbox should have run, and files cut
// by size (scanned only at both ends). Said on screen and in the JSON report, each path once, and
// a run that found nothing but left something out ends with status 2, so a nightly job never
// reports a clean machine it has not fully seen.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum class NotScannedReason {
    Unreadable,          // a file or directory that exists but could not be opened or listed
    LinkLoop,            // a link that leads back to a directory it lies in
    LinkToSystem,        // a link into /proc, /sys or /dev
    SandboxUnavailable,  // a file that was to be run in the sandbox, which cannot start here
    CutBySize,           // a file past the whole-scan size: only its first and last window scanned
};

struct NotScannedEntry {
    std::string path;
    NotScannedReason reason;
    off_t size = -1;  // known for a file cut by size, which is listed with it
};

// The reason's key in the JSON report ("unreadable", "link_loop", ...).
const char* NotScannedKey(NotScannedReason reason);
// The reason as the screen says it.
const char* NotScannedText(NotScannedReason reason);

// Thread-safe. A path is kept once (the first reason wins); past kMaxNotScannedPaths only the
// counts grow, so a monitor running for months on a tree of locked files stays bounded.
constexpr size_t kMaxNotScannedPaths = 1000000;
void NoteNotScanned(const std::string& path, NotScannedReason reason);
void NoteCutBySize(const std::string& path, off_t size);
// The paths left out whole, in the order they were met (cut files are not among them).
std::vector<NotScannedEntry> NotScannedEntries();
uint64_t NotScannedCount();
// The files cut by size, with their sizes, in the order they were met.
std::vector<NotScannedEntry> CutBySizeEntries();
uint64_t CutBySizeCount();
// Whether the run left anything out, whole or in part.
bool LeftAnythingOut();
void ClearNotScanned();

// Each list's count and its first kNotScannedShown paths (with reasons, or sizes for cut files),
// control bytes escaped; nothing for an empty list.
constexpr size_t kNotScannedShown = 20;
void PrintNotScanned(FILE* out);
