// The built program with the shipped rule file over every fixture: each malicious sample is
// recorded by the fast pass with its expected YARA type, and no clean file is recorded at all,
// neither by the fast pass nor by the deep scan of its decoded rendering or of its traced run in
// the sandbox. Offline, no service says an injected fragment is widespread, so the end of the
// scan lowers those findings from type 5 to 4 (cleaned by hand).
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "integration/scan/scan_program.h"
#include "support/fixture_manifest.h"

namespace {

const std::string kFixtures = TEVA_FIXTURES_DIR;

// Suspicious fixtures whose deobfuscated rendering shows request data reaching eval or assert.
const std::set<std::string> kSettledByDecoding = {
    "malicious/php/layered_b64_var_eval.php",
    "malicious/php/eval_request_variable.php",
    "malicious/php/layered_strtr_name.php",
};

TEST(FixtureScan, TheProgramRecordsEveryFixtureAsTheManifestSays) {
    ScanProgram program;
    // The sandbox launcher too: samples only tracing finds are run as in a real scan.
    for (const char* f : {"static.dat", "php", "php.ini"})
        fs::copy_file(std::string(TEVA_DIST_DIR) + "/" + f, program.file(f));
    std::vector<FixtureCase> cases = ReadFixtureManifest(kFixtures + "/manifest.tsv");
    ASSERT_FALSE(cases.empty());
    for (const auto& c : cases) program.Put(c.path, ReadFile(kFixtures + "/" + c.path));

    RunOutput run = program.Run("a -b " + program.web() + " nup");
    ASSERT_EQ(run.status, 1) << run.out;  // the fixtures hold shells
    ASSERT_TRUE(run.Has("<7> Start showing scanning results")) << run.out;

    std::multimap<std::string, Finding> byPath;
    for (const Finding& f : program.Findings()) byPath.emplace(f.path, f);
    for (const auto& c : cases) {
        auto [first, last] = byPath.equal_range(program.web(c.path));
        size_t rows = std::distance(first, last);
        if (c.expected == "clean") {
            EXPECT_EQ(rows, 0u) << c.path << " was recorded" << (rows ? " by rule " + first->second.suggest : "");
            continue;
        }
        if (c.expected == "deep") {
            // Unmatched as stored, so the deep pass decodes it; its rendering gives the finding.
            ASSERT_EQ(rows, 1u) << c.path << " should be found by the deep scan";
            EXPECT_NE(first->second.type, "1") << c.path;
            EXPECT_GT(first->second.yaraType, 0) << c.path;
            continue;
        }
        if (c.expected == "0") {
            // Suspicious: never a fast-pass finding. Unanswered by a service, the lookup threads
            // deobfuscate it and rescan the rendering; those that hide request execution are
            // confirmed that way (type 5, the fragment of a rendering being a candidate, 4).
            for (auto it = first; it != last; ++it) EXPECT_NE(it->second.type, "1") << c.path;
            if (kSettledByDecoding.count(c.path)) {
                ASSERT_EQ(rows, 1u) << c.path << " should be confirmed from its rendering";
                EXPECT_EQ(first->second.type, "5") << c.path;
                EXPECT_EQ(first->second.yaraType, 4) << c.path;
            }
            continue;
        }
        ASSERT_EQ(rows, 1u) << c.path << " should be recorded once";
        EXPECT_EQ(first->second.type, "1") << c.path;
        std::string recorded = c.expected == "5" ? "4" : c.expected;
        EXPECT_EQ(std::to_string(first->second.yaraType), recorded) << c.path;
        EXPECT_FALSE(first->second.description.empty()) << c.path;
    }
}

}  // namespace
