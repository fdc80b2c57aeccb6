// The built program over web roots an attacker shaped: links out of the root, a shell buried
// thousands of directories deep, file names carrying line breaks and terminal escapes.
#include <gtest/gtest.h>

#include <algorithm>

#include "scan_program.h"
#include "support/deep_tree.h"

namespace {
const char* const kRules = R"(
rule teva_test_confirmed { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST[" condition: $a }
)";
const std::string kShell = "<?php eval($_POST['c']); ?>\n";

std::vector<std::string> Paths(const std::vector<Finding>& rows) {
    std::vector<std::string> paths;
    for (const Finding& f : rows) paths.push_back(f.path);
    return paths;
}
}  // namespace

// A link below the root to a directory or file outside it is scanned at its target and
// recorded under the target's real path, never under a path inside the root (handling acts on
// what is recorded); two links to one file give one finding, and the target of a link that
// stays inside is scanned once, under its own path.
TEST(HostileTree, LinksOutOfTheRootAreRecordedAtTheirRealPaths) {
    ScanProgram p;
    p.Rules(kRules);
    std::string outside = MakeTempDir("outside");
    WriteFile(outside + "/elsewhere.php", kShell);
    std::string inside = p.Put("real/shell.php", kShell);
    fs::create_symlink(outside, p.web("out"));
    fs::create_symlink(p.web("real"), p.web("alias"));
    fs::create_symlink(outside + "/elsewhere.php", p.web("file-link.php"));
    const std::string elsewhere = fs::canonical(outside + "/elsewhere.php").string();

    RunOutput r = p.Run("-b " + p.web());
    fs::remove_all(outside);
    EXPECT_TRUE(r.Has("\tFound 2 files, 2 directories...\n")) << r.out;
    std::vector<std::string> expected{elsewhere, inside};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Paths(p.Findings()), expected) << r.out;
}

TEST(HostileTree, ShellFiveThousandDirectoriesDownIsFound) {
    ScanProgram p;
    p.Rules(kRules);
    std::string rel = MakeDeepChain(p.web(), "deep", 5000, "shell.php", kShell);
    RunOutput r = p.Run("-b " + p.web());
    RemoveDeepChain(p.web(), "deep", "shell.php");
    EXPECT_TRUE(r.Has("\tFound 1 files, 5001 directories...\n")) << r.out.substr(0, 2000);
    EXPECT_EQ(Paths(p.Findings()), std::vector<std::string>{p.web(rel)});
}

// A name with a line break and escape sequences shows as one escaped line on screen and in the
// export; the database keeps the real name.
TEST(HostileTree, ControlCharactersInNamesAreEscapedOnScreenAndInTheExport) {
    ScanProgram p;
    p.Rules(kRules);
    std::string name = "x.php]\n<2>\tForged line\t[/etc/passwd\x1b[2J\x1b]0;owned\x07.php";
    std::string path = p.Put(name, kShell);
    RunOutput r = p.Run("-b " + p.web() + " -o result.txt");

    EXPECT_EQ(Paths(p.Findings()), std::vector<std::string>{path});
    std::string shown = p.web() +
                        "/x.php]\\n<2>\\tForged line\\t[/etc/passwd\\e[2J\\e]0;owned\\x07.php";
    std::string exported = ReadFile(p.file("result.txt"));
    std::string line = "<1>\tManual clean\t[" + shown + "]\n";
    EXPECT_NE(exported.find(line), std::string::npos) << exported;
    EXPECT_EQ(exported.find("Forged line\t"), std::string::npos) << exported;
    EXPECT_EQ(exported.find('\033'), std::string::npos);
    EXPECT_TRUE(r.Has(line)) << r.out;
    EXPECT_FALSE(r.Has("\033[2J")) << r.out;
}

// The web-root owner plants a link at the export's name, pointing at a file of root's: the
// export replaces the link and the file it pointed at keeps its bytes. The findings database
// is private to the program's owner.
TEST(HostileTree, ExportReplacesALinkPlantedAtItsName) {
    ScanProgram p;
    p.Rules(kRules);
    p.Put("up.php", kShell);
    std::string precious = p.file("precious.conf");
    WriteFile(precious, "root's own\n");
    fs::create_symlink(precious, p.web("report.txt"));

    RunOutput r = p.Run("-b " + p.web() + " -o " + p.web("report.txt"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(ReadFile(precious), "root's own\n");
    EXPECT_FALSE(fs::is_symlink(p.web("report.txt")));
    EXPECT_NE(ReadFile(p.web("report.txt")).find(p.web("up.php")), std::string::npos);
    EXPECT_EQ(fs::status(p.file("log.s3")).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}
