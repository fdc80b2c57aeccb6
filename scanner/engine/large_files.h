// Files too large for a worker's buffer. They are read in windows of the buffer's size that
// overlap, so a match up to the overlap in length is never split: a file of up to
// kWholeScanLimit bytes is scanned whole that way, a larger one only in its first and last
// window (where code is injected into large files: prepended or appended) and noted as cut by
// size (engine/not_scanned.h). Every window is exactly one buffer long, so a rule's small-file
// condition reads the same as it would over the whole file. The finding's content hash is that of
// the whole file.
#pragma once

#include <sys/types.h>

#include <vector>

#include "analysis/file_name.h"

inline constexpr size_t kScanWindow = kMaxScanFileSize;
inline constexpr size_t kWindowOverlap = 64 * 1024;
inline constexpr off_t kWholeScanLimit = 64L * 1024 * 1024;

// The window start offsets for a file of this size (larger than one window).
std::vector<off_t> WindowOffsets(off_t size);
