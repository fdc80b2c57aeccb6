// Files larger than a worker's buffer: read in overlapping windows, so code appended to, buried
// in or straddling a window edge of a large file is found, with the whole file's content hash;
// files past the whole-scan limit are scanned at both ends and said to be cut.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/large_files.h"
#include "scan_program.h"

namespace {
const char* const kRules = R"(
rule teva_large_eval { meta: scan = 3 description = "request eval" strings: $a = "eval($_POST['x']);" condition: $a }
)";
const std::string kShell = "<?php eval($_POST['x']); ?>";

// size bytes of ordinary page text with the shell at the given offset.
std::string PageWithShellAt(size_t size, size_t at) {
    std::string page(size, 'a');
    for (size_t i = 80; i < size; i += 81) page[i] = '\n';
    page.replace(at, kShell.size(), kShell);
    return page;
}
}  // namespace

TEST(WindowOffsets, CoverTheWholeFileUpToTheLimitAndBothEndsBeyond) {
    const off_t w = static_cast<off_t>(kScanWindow), o = static_cast<off_t>(kWindowOverlap);
    EXPECT_EQ(WindowOffsets(w / 2), std::vector<off_t>({0}));
    EXPECT_EQ(WindowOffsets(w + 10), std::vector<off_t>({0, 10}));
    std::vector<off_t> four = WindowOffsets(4 * w);
    ASSERT_GE(four.size(), 4u);
    for (size_t i = 1; i < four.size(); ++i) EXPECT_LE(four[i], four[i - 1] + w - o) << "windows overlap";
    EXPECT_EQ(four.back(), 3 * w) << "the last window ends with the file";
    EXPECT_EQ(WindowOffsets(kWholeScanLimit + 1), std::vector<off_t>({0, kWholeScanLimit + 1 - w}));
}

TEST(LargeFiles, ShellsAnywhereInALargeFileAreFoundAndCutFilesAreNamed) {
    ScanProgram p;
    p.Rules(kRules);
    const size_t mib = 1024 * 1024;
    struct Case {
        const char* name;
        size_t size, at;
    } cases[] = {
        {"appended.php", 4 * mib, 4 * mib - kShell.size()},
        {"middle.php", 3 * mib, 3 * mib / 2},
        {"straddling.php", 2 * mib, kScanWindow - 10},
        {"huge.php", static_cast<size_t>(kWholeScanLimit) + mib, static_cast<size_t>(kWholeScanLimit) + mib - kShell.size()},
    };
    std::map<std::string, std::string> hashes;
    for (const Case& c : cases) hashes[p.Put(c.name, PageWithShellAt(c.size, c.at))] = "";
    for (auto& [path, hash] : hashes) hash = ContentHash(ReadFile(path));
    p.Put("plain.php", PageWithShellAt(2 * mib, 0).replace(0, kShell.size(), std::string(kShell.size(), 'b')));
    std::string cwd = MakeTempDir("cwd");
    RunOutput r = p.Run("a -b " + p.web() + " -j report.json", cwd);
    ASSERT_EQ(r.status, 1) << r.out;
    std::map<std::string, std::string> found;
    for (const Finding& f : p.Findings()) found[f.path] = f.hash;
    EXPECT_EQ(found.size(), 4u) << r.out;
    for (const auto& [path, hash] : hashes) EXPECT_EQ(found[path], hash) << path << " recorded with its whole content's hash";
    EXPECT_TRUE(r.Has("scanned only in their first and last MiB: 1")) << r.out;
    // A cut file is named once, with its size, and is not also among the files left out whole.
    const std::string huge = p.web("huge.php");
    EXPECT_TRUE(r.Has("\t  " + huge + " (" + std::to_string(kWholeScanLimit + static_cast<off_t>(mib)) + " bytes)\n")) << r.out;
    EXPECT_FALSE(r.Has("Not scanned")) << r.out;
    nlohmann::json doc = nlohmann::json::parse(ReadFile(cwd + "/report.json"));
    EXPECT_EQ(doc["counts"]["not_scanned"], 0);
    EXPECT_EQ(doc["not_scanned"], nlohmann::json::array());
    EXPECT_EQ(doc["counts"]["cut_by_size"], 1);
    ASSERT_EQ(doc["cut_by_size"].size(), 1u);
    EXPECT_EQ(doc["cut_by_size"][0]["path"], huge);
    EXPECT_EQ(doc["cut_by_size"][0]["size"], static_cast<long long>(kWholeScanLimit) + static_cast<long long>(mib));
    std::error_code ec;
    fs::remove_all(cwd, ec);
}
