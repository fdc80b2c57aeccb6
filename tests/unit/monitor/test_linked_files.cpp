// Files with several names below the roots: a write through a name outside the roots has the
// names below them judged, whether the file had several names when the monitor started, was
// linked in from outside, or was linked out of the root later.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "monitor/linked_files.h"
#include "support/test_tempdir.h"

namespace {
std::vector<std::string> Judged(LinkedFiles& files, bool walk, const std::vector<std::string>& roots) {
    std::vector<std::string> paths;
    auto sink = [&](const std::string& path) { paths.push_back(path); };
    if (walk) files.Discover(roots, sink);
    files.Recheck(sink);
    return paths;
}

void Append(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::app) << text; }
}  // namespace

TEST(LinkedFiles, AWriteThroughAnyNameHasTheNamesBelowTheRootsJudged) {
    TempDir dir;
    const std::string root = dir.file("www"), outside = dir.file("home");
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(outside);
    std::ofstream(root + "/old.php") << "page";
    std::ofstream(root + "/later.php") << "page";
    std::ofstream(root + "/single.php") << "page";
    ASSERT_EQ(link((root + "/old.php").c_str(), (outside + "/old").c_str()), 0);

    LinkedFiles files;
    const std::vector<std::string> roots = {root};
    files.Discover(roots, [](const std::string& path) { ADD_FAILURE() << "judged at the start: " << path; });
    EXPECT_EQ(files.Tracked(), 1u);
    EXPECT_TRUE(Judged(files, false, roots).empty());

    Append(outside + "/old", "shell");
    EXPECT_EQ(Judged(files, false, roots), std::vector<std::string>{root + "/old.php"});
    EXPECT_TRUE(Judged(files, false, roots).empty());  // judged once per change

    // A file linked in from outside, as an event names it.
    std::ofstream(outside + "/kit") << "shell";
    ASSERT_EQ(link((outside + "/kit").c_str(), (root + "/kit.php").c_str()), 0);
    files.Note(root + "/kit.php");
    files.Note(root + "/single.php");
    EXPECT_EQ(files.Tracked(), 2u);
    Append(outside + "/kit", "more");
    EXPECT_EQ(Judged(files, false, roots), std::vector<std::string>{root + "/kit.php"});

    // A page linked out of the root after the start: the next walk finds it and judges it.
    ASSERT_EQ(link((root + "/later.php").c_str(), (outside + "/later").c_str()), 0);
    Append(outside + "/later", "shell");
    EXPECT_EQ(Judged(files, true, roots), std::vector<std::string>{root + "/later.php"});

    // Back to one name: no longer tracked.
    ASSERT_EQ(unlink((outside + "/old").c_str()), 0);
    Judged(files, false, roots);
    EXPECT_EQ(files.Tracked(), 2u);
}
