// The bounds every configuration reader's includes share: how deep a chain may go, no file
// inside itself, and which missing includes are errors.
#include <gtest/gtest.h>

#include "discovery/include_reader.h"
#include "discovery_test_util.h"

using namespace discovery_test;

namespace {
// A toy format: "inc NAME" includes NAME (optional with "inc? NAME"); the files read are kept.
struct ToyConfig {
    std::string dir;
    std::vector<std::string> read;
    CIncludeReader files{[this](const std::string& path, const std::string& text, std::string& error) {
        read.push_back(path.substr(dir.size() + 1));
        size_t space = text.find(' ');
        if (space == std::string::npos) return true;
        bool optional = text.compare(0, space, "inc?") == 0;
        std::string name = text.substr(space + 1, text.find('\n') - space - 1);
        return files.Include(dir + "/" + name, false, optional, path + ":1", error);
    }};
};
}  // namespace

TEST(IncludeReader, ChainsStayBoundedAndOnlyAMissingPlainIncludeIsAnError) {
    TempDir tmp;
    const size_t depth = CIncludeReader::kMaxDepth;
    for (size_t i = 0; i <= depth; ++i) WriteFile(tmp / ("c" + std::to_string(i)), "inc c" + std::to_string(i + 1) + "\n");
    WriteFile(tmp / ("c" + std::to_string(depth - 1)), "\n");  // a chain of exactly kMaxDepth files ends here
    WriteFile(tmp / "loop-a", "inc loop-b\n");
    WriteFile(tmp / "loop-b", "inc loop-a\n");
    WriteFile(tmp / "missing", "inc none\n");
    WriteFile(tmp / "optional", "inc? none\n");
    WriteFile(tmp / "wildcard", "inc none*.conf\n");
    struct Case {
        const char* start;
        bool ok;
        const char* error;  // the end of the error
        size_t files;       // how many were read
    } cases[] = {
        {"c0", true, "", depth},
        {"loop-a", false, "loop-a: includes itself", 2},
        {"missing", false, "none cannot be read", 1},
        {"optional", true, "", 1},
        {"wildcard", true, "", 1},
    };
    for (const Case& c : cases) {
        ToyConfig config{tmp.path(), {}};
        std::string error;
        EXPECT_EQ(config.files.ReadFile(tmp / c.start, error), c.ok) << c.start << ": " << error;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.start << ": " << error;
        EXPECT_EQ(config.read.size(), c.files) << c.start;
    }
    // One file more than the depth allows.
    WriteFile(tmp / ("c" + std::to_string(depth - 1)), "inc c" + std::to_string(depth) + "\n");
    WriteFile(tmp / ("c" + std::to_string(depth)), "\n");
    ToyConfig tooDeep{tmp.path(), {}};
    std::string error;
    EXPECT_FALSE(tooDeep.files.ReadFile(tmp / "c0", error));
    EXPECT_NE(error.find("too many nested or included files"), std::string::npos) << error;
}
