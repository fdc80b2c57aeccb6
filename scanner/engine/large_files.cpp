// Window offsets of large files and the list of files scanned only in part.
#include "engine/large_files.h"

namespace {
std::mutex s_cutMutex;
std::vector<CutFile> s_cut;
}  // namespace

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

void NoteCutFile(const std::string& path, off_t size) {
    std::lock_guard lock(s_cutMutex);
    s_cut.push_back({path, size});
}

std::vector<CutFile> CutFiles() {
    std::lock_guard lock(s_cutMutex);
    return s_cut;
}

void ClearCutFiles() {
    std::lock_guard lock(s_cutMutex);
    s_cut.clear();
}
