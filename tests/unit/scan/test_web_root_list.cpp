// The -f list file: lines taken unchanged (CR kept), blank lines as empty roots, an unterminated
// last line, overlong lines dropped, and a missing file adding nothing.
#include <gtest/gtest.h>

#include <cstring>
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

TEST(WebRootList, LinesAreTakenAsTheyStand) {
    ScanTempTree t;
    std::string longLine(3000, 'x');
    std::string mid(700, 'm');  // longer than one read piece, shorter than the limit
    std::string file = t.write("list.txt", "/var/www/a\r\n\n /srv/b \n" + longLine + "\n" + mid + "\n/last");
    std::vector<std::string> expected = {"/var/www/a\r", "", " /srv/b ", mid, "/last"};
    EXPECT_EQ(ReadList(file), expected);
}

TEST(WebRootList, MissingFileAddsNothing) {
    ScanTempTree t;
    EXPECT_TRUE(ReadList(t.path("none.txt")).empty());
    EXPECT_EQ(ReadList(t.write("one.txt", "/a\n")), std::vector<std::string>{"/a"});
}
