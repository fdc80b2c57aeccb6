// The -f list file: blank lines and # comments skipped, trailing blanks and CR trimmed, relative
// lines made absolute from the current directory, an unterminated last line kept, overlong lines
// kept whole (the root check names them with their line), and a missing file adding nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/scan_result.h"
#include "scan_fixture.h"

namespace {
std::vector<std::string> ReadList(const std::string& file) {
    BDSCAN_CFG cfg{};
    strncpy(cfg.szInScanConf, file.c_str(), sizeof(cfg.szInScanConf) - 1);
    readWebPathFromUser(&cfg);
    std::vector<std::string> roots;
    for (const CXString& r : cfg.scandirs) roots.push_back(r);
    return roots;
}
}  // namespace

TEST(WebRootList, LinesAreTrimmedCommentsSkippedAndRelativeLinesMadeAbsolute) {
    ScanTempTree t;
    std::string longLine(3000, 'x');
    std::string mid(700, 'm');  // longer than one read piece
    std::string file =
        t.write("list.txt", "/var/www/a\r\n\n# a comment\n /srv/b \t\n" + longLine + "\n" + mid + "\n/last");
    std::string cwd = std::filesystem::current_path().string();
    std::vector<std::string> expected = {"/var/www/a", cwd + "/ /srv/b", cwd + "/" + longLine, cwd + "/" + mid, "/last"};
    EXPECT_EQ(ReadList(file), expected);
}

TEST(WebRootList, MissingFileAddsNothing) {
    ScanTempTree t;
    EXPECT_TRUE(ReadList(t.path("none.txt")).empty());
    EXPECT_EQ(ReadList(t.write("one.txt", "/a\n")), std::vector<std::string>{"/a"});
}
