// Exclusions (-x and the profile's Exclude key) leave files and trees unopened and are counted
// apart; a regular file given as a root is scanned on its own.
#include <gtest/gtest.h>

#include "scan_program.h"

namespace {
const char* const kRules = R"(
rule teva_exclude_eval { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
)";
const std::string kShell = "<?php eval($_POST['c']); ?>\n";

bool Recorded(const ScanProgram& p, const std::string& path) {
    for (const Finding& f : p.Findings())
        if (f.path == path) return true;
    return false;
}
}  // namespace

// The trace of every open of the run shows that nothing excluded was opened, not even the
// directory that holds the excluded tree's files.
TEST(Exclusions, ExcludedTreesAndFilesAreNeverOpenedAndAreCountedApart) {
    ScanProgram p;
    p.Rules(kRules);
    WriteFile(p.file("pmx.conf"), "[CloudScanner]\nExclude=**/vendor-xq ; *.inc\n");
    std::string kept = p.Put("a.php", kShell);
    p.Put("cache-xq/deep/shell-xq.php", kShell);
    p.Put("cache-xq/other.php", kShell);
    p.Put("lib/vendor-xq/v.php", kShell);
    p.Put("lib/tpl-xq.inc", kShell);
    p.Put("lib/skip-xq.php", kShell);
    std::string trace = p.file("trace.txt");

    RunOutput r = p.Run("-b " + p.web() + " -x " + p.web("cache-xq") + " -x '" + p.web("lib/skip-*.php") + "'",
                        "", "strace -f -qq -e trace=open,openat,openat2 -o '" + trace + "'");
    ASSERT_EQ(r.status, 1) << r.out;  // found
    EXPECT_TRUE(r.Has("\tFound 1 files, 1 directories...\n\tExcluded 2 files, 2 directories\n")) << r.out;
    EXPECT_TRUE(r.Has("2 files and 2 directories were excluded\n")) << r.out;
    EXPECT_TRUE(Recorded(p, kept));
    EXPECT_EQ(p.Findings().size(), 1u);

    std::string opens = ReadFile(trace);
    ASSERT_NE(opens.find("a.php"), std::string::npos) << "the trace must show the files that were read";
    for (const char* name : {"cache-xq", "shell-xq", "vendor-xq", "tpl-xq", "skip-xq"})
        EXPECT_EQ(opens.find(name), std::string::npos) << name;
}

TEST(SingleFileRoot, AFileGivenAsARootIsScannedAndReported) {
    ScanProgram p;
    p.Rules(kRules);
    std::string shell = p.Put("one.php", kShell);
    p.Put("other.php", kShell);
    RunOutput r = p.Run("-b " + shell);
    ASSERT_EQ(r.status, 1) << r.out;  // found
    EXPECT_TRUE(r.Has("\t\t OK\n")) << r.out;
    EXPECT_TRUE(r.Has("\tFound 1 files, 0 directories...\n")) << r.out;
    EXPECT_TRUE(Recorded(p, shell));
    EXPECT_EQ(p.Findings().size(), 1u);

    // Listed by -f beside a directory.
    std::string dir = p.Put("d/x.php", kShell);
    WriteFile(p.file("roots.txt"), shell + "\n" + p.web("d") + "\n");
    r = p.Run("-f roots.txt");
    ASSERT_EQ(r.status, 1) << r.out;  // found
    EXPECT_TRUE(r.Has("\tFound 2 files, 0 directories...\n")) << r.out;
    EXPECT_TRUE(Recorded(p, shell));
    EXPECT_TRUE(Recorded(p, dir));
    EXPECT_EQ(p.Findings().size(), 2u);
}
