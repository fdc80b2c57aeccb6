// The run's list of what it left out: a cut file is kept apart from the paths left out whole, with
// its size, and still marks the run as incomplete; a path is kept once whatever notes it again.
#include <gtest/gtest.h>

#include "engine/not_scanned.h"

namespace {
std::string Printed() {
    char* text = nullptr;
    size_t len = 0;
    FILE* out = open_memstream(&text, &len);
    PrintNotScanned(out);
    fclose(out);
    std::string printed(text, len);
    free(text);
    return printed;
}
}  // namespace

TEST(NotScanned, CutFilesAreListedOnceApartFromThePathsLeftOutWhole) {
    ClearNotScanned();
    NoteCutBySize("/w/big.php", 70000000);
    EXPECT_TRUE(LeftAnythingOut()) << "a cut file alone leaves the run incomplete";
    NoteNotScanned("/w/big.php", NotScannedReason::Unreadable);  // the first reason wins
    NoteNotScanned("/w/locked", NotScannedReason::Unreadable);
    EXPECT_EQ(NotScannedCount(), 1u);
    EXPECT_EQ(CutBySizeCount(), 1u);
    std::vector<NotScannedEntry> left = NotScannedEntries(), cut = CutBySizeEntries();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].path, "/w/locked");
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].path, "/w/big.php");
    EXPECT_EQ(cut[0].size, 70000000);
    EXPECT_EQ(Printed(),
              "\tNot scanned: 1 (every path is in the JSON report, -j)\n"
              "\t  /w/locked: cannot be read\n"
              "\tFiles larger than 64 MiB, scanned only in their first and last MiB: 1\n"
              "\t  /w/big.php (70000000 bytes)\n");
    ClearNotScanned();
    EXPECT_FALSE(LeftAnythingOut());
    EXPECT_EQ(Printed(), "");
}
