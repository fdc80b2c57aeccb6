// The built teva-hashlist: content-hash lists in, a hash list the scanner reads and its package
// out; a hash on both lists is refused without writing anything.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <set>

#include "analysis/hash_key.h"
#include "analysis/vul_list.h"
#include "integration/scan/scan_program.h"

namespace {

// Runs the built tool through the shell with args appended as given and all output discarded.
// Returns the tool's exit code, or -1 when the process did not exit normally, for example when a
// signal killed it.
int RunTool(const std::string& args) {
    std::string cmd = std::string("'") + TEVA_DIST_DIR + "/teva-hashlist' " + args + " >/dev/null 2>&1";
    int status = system(cmd.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HashListTool, WritesTheListAndItsPackageFromContentHashLists) {
    std::string dir = MakeTempDir("hashlist");
    std::string bad = ContentHash("bad content"), good = ContentHash("good content");
    // The leading "# known bad" line is a comment the tool must skip, since the black set read
    // back holds only the one key.
    WriteFile(dir + "/black.txt", "# known bad\n" + bad + "\n");
    WriteFile(dir + "/white.txt", good + "\n");
    ASSERT_EQ(RunTool("--black " + dir + "/black.txt --white " + dir + "/white.txt --zip " + dir + "/vul.zip " +
                      dir + "/vul.dat"),
              0);
    std::set<CXString> vul, white;
    // Reads the result back with the scanner's own reader, so each entry must equal MakeHashKey of
    // the content hash.
    ASSERT_TRUE(ReadBackDoorVulList((dir + "/vul.dat").c_str(), vul, white));
    EXPECT_EQ(vul, (std::set<CXString>{MakeHashKey(bad)}));
    EXPECT_EQ(white, (std::set<CXString>{MakeHashKey(good)}));
    // Only a non-empty package is checked, not its contents.
    EXPECT_TRUE(fs::file_size(dir + "/vul.zip") > 0);
    fs::remove_all(dir);
}

TEST(HashListTool, RefusesAHashOnBothListsAndWritesNothing) {
    std::string dir = MakeTempDir("hashlist");
    std::string hash = ContentHash("either");
    WriteFile(dir + "/black.txt", hash + "\n");
    WriteFile(dir + "/white.txt", hash + "\n");
    // The same hash on both lists gives exit code 1, and vul.dat must not exist afterwards.
    EXPECT_EQ(RunTool("--black " + dir + "/black.txt --white " + dir + "/white.txt " + dir + "/vul.dat"), 1);
    EXPECT_FALSE(fs::exists(dir + "/vul.dat"));
    EXPECT_EQ(RunTool(""), 2);  // no output named: usage
    fs::remove_all(dir);
}

}  // namespace
