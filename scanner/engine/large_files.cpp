// Window offsets of large files.
#include "engine/large_files.h"

std::vector<off_t> WindowOffsets(off_t size) {
    std::vector<off_t> offsets;
    const off_t window = static_cast<off_t>(kScanWindow);
    if (size <= window) return {0};
    if (size > kWholeScanLimit) return {0, size - window};
    const off_t step = window - static_cast<off_t>(kWindowOverlap);
    for (off_t at = 0; at + window < size; at += step) offsets.push_back(at);
    offsets.push_back(size - window);  // the last window ends with the file
    return offsets;
}
