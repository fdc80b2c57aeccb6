// The -f list file of web roots and the file count shown before it is read.
#include <cerrno>
#include <cstdio>
#include <string>

#include "app/scan_result.h"
#include "engine/dir_list.h"

#include "app/absolute_path.h"

namespace {

// A line that is no root: blank, or a comment.
bool Skipped(const std::string& line) {
    size_t first = line.find_first_not_of(" \t\r");
    return first == std::string::npos || line[first] == '#';
}

// Trailing spaces, tabs and the CR of a CRLF line end are not part of the path.
std::string TrimEnd(std::string line) {
    size_t last = line.find_last_not_of(" \t\r");
    line.erase(last == std::string::npos ? 0 : last + 1);
    return line;
}

void TakeLine(BDSCAN_CFG* pCfg, const std::string& raw, unsigned number) {
    if (Skipped(raw)) return;
    pCfg->scandirs.AddTail(CXString(AbsoluteByName(TrimEnd(raw))));
    pCfg->scandirLines.push_back(number);
}
}  // namespace

// One root per line, made absolute from the current directory; blank lines and lines starting
// with '#' are skipped. Each root keeps its line number, so a root that cannot be used is named
// by its line.
bool readWebPathFromUser(BDSCAN_CFG* pCfg) {
    if (!pCfg) return false;
    errno = 0;
    FILE* fp = fopen(pCfg->szInScanConf, "rb");
    if (!fp) return false;
    std::string line;
    bool open = false;  // a line has begun and not yet ended
    unsigned number = 0;
    char piece[512];
    while (fgets(piece, sizeof(piece), fp)) {
        std::string text(piece);
        open = true;
        if (!text.empty() && text.back() == '\n') {
            text.pop_back();
            line += text;
            TakeLine(pCfg, line, ++number);
            line.clear();
            open = false;
        } else {
            line += text;
        }
    }
    if (open) TakeLine(pCfg, line, ++number);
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
