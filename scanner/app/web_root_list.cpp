// The -f list file of web roots and the file count shown before it is read.
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/scan_result.h"
#include "engine/dir_list.h"

namespace {
// Longest line taken as a root; longer lines are dropped whole.
constexpr size_t kMaxRootLine = 2048;

void TakeLine(BDSCAN_CFG* pCfg, const std::string& line) {
    if (line.size() <= kMaxRootLine) pCfg->scandirs.AddTail(CXString(line));
}
}  // namespace

// Every line counts, an empty one too, and nothing is trimmed: a CR before the LF stays part of
// the path (such a root then fails the directory check visibly instead of being guessed at).
bool readWebPathFromUser(BDSCAN_CFG* pCfg) {
    if (!pCfg) return false;
    errno = 0;
    FILE* fp = fopen(pCfg->szInScanConf, "rb");
    if (!fp) return false;
    std::string line;
    bool open = false;  // a line has begun and not yet ended
    char piece[512];
    while (fgets(piece, sizeof(piece), fp)) {
        std::string text(piece);
        open = true;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
            line += text;
            TakeLine(pCfg, line);
            line.clear();
            open = false;
        } else {
            line += text;
        }
    }
    if (open) TakeLine(pCfg, line);
    // A failed read (a directory named as the list, an I/O error) keeps its reason in errno.
    bool ok = ferror(fp) == 0;
    int err = ok || errno == 0 ? EIO : errno;
    fclose(fp);
    if (!ok) errno = err;
    return ok;
}

void showFileCount(const CXStringList& list) {
    CDirListEx dirs;
    dirs.InitDirList(list);
    dirs.ScanDirs();
    printf("Get %llu Files, %llu dirs, cost %lu seconds\n", (unsigned long long)dirs.GetFileCount(),
           (unsigned long long)dirs.GetDirCount(), 0UL);
}
