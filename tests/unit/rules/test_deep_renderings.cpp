// The rules over the decoded renderings, as the deep scan runs them: obfuscated PHP samples and
// script-encoded ASP pages that the fast pass only finds suspicious are settled once their layers
// are unwound, and the renderings of the risky-but-clean PHP files stay silent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "analysis/file_name.h"
#include "analysis/page_sink_check.h"
#include "analysis/script_decoder.h"
#include "support/fixture_manifest.h"
#include "rule_verdict.h"

namespace fs = std::filesystem;

namespace {

const std::string kFixtures = TEVA_FIXTURES_DIR;
const std::string kRulesPath = std::string(TEVA_DIST_DIR) + "/static.dat";

class DeepRenderings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(yara.ok());
        std::string error;
        ASSERT_TRUE(rules.Load(kRulesPath, error)) << error;
    }
    // The verdict on the file's rendering; the rule name is empty when nothing matched.
    RuleVerdict JudgeRenderingOf(const std::string& relPath) {
        CXString rendering;
        RuleVerdict v;
        std::string error;
        EXPECT_TRUE(fileoperator.ExtractCode((kFixtures + "/" + relPath).c_str(), rendering)) << relPath;
        EXPECT_TRUE(rules.JudgeRendering(rendering, v, error)) << error;
        return v;
    }
    YaraLibrary yara;
    CompiledRules rules;
};

TEST_F(DeepRenderings, HiddenRequestExecutionIsFoundOnceTheLayersAreUnwound) {
    const char* settled[] = {
        "malicious/php/layered_b64_var_eval.php",    // eval of a base64 literal
        "malicious/php/eval_request_variable.php",  // eval of a variable holding request data
        "malicious/php/layered_strtr_name.php",     // assert spelled through strtr
    };
    for (const char* path : settled) {
        RuleVerdict v = JudgeRenderingOf(path);
        EXPECT_EQ(v.outcome, Outcome::Finding) << path << " (rule " << v.rule << ")";
        EXPECT_GT(v.yaraType, 0) << path;
        EXPECT_NE(v.yaraType, 5) << path;  // a fragment of a rendering is only a candidate
    }
}

std::string ReadFileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The decoded page, as the deep scan's shared buffer holds it.
std::string DecodedPage(const std::string& path) {
    scrdec_opr::initial_scrdec();
    std::string decoded;
    {
        scrdec_opr lock;
        int len = 0;
        char* buf = lock.get_scrdec_buf(path.c_str(), len);
        if (buf) decoded.assign(buf, static_cast<size_t>(len));
    }
    scrdec_opr::release_scrdec();
    return decoded;
}

TEST_F(DeepRenderings, AScriptEncodedAspPageIsFoundOnceDecoded) {
    std::string decoded = DecodedPage(kFixtures + "/malicious/asp/encoded_execute.asp");
    EXPECT_NE(decoded.find("execute request(\"x\")"), std::string::npos) << decoded;
    RuleVerdict v;
    std::string error;
    ASSERT_TRUE(rules.JudgeRendering(decoded, v, error)) << error;
    EXPECT_EQ(v.rule, "asp_oneshot_execute_request");
    EXPECT_EQ(v.yaraType, 4);
}

// Every encoded page left to the deep scan is recognised as such, whatever else its directive
// declares and whatever its file is called, and its decoded text is found.
TEST_F(DeepRenderings, EveryEncodedAspFixtureIsRecognisedAndFoundOnceDecoded) {
    int checked = 0;
    for (const auto& c : ReadFixtureManifest(kFixtures + "/manifest.tsv")) {
        const std::string path = kFixtures + "/" + c.path;
        if (c.expected != "deep" || c.path.rfind("malicious/asp/", 0) != 0) continue;
        if (ReadFileText(path).find("#@~^") == std::string::npos) continue;  // left to the request check
        ++checked;
        CXString hash;
        EXPECT_EQ(fileoperator.GetFileHash(path.c_str(), hash, true), FILEHASH_ENC_ASP) << c.path;
        std::string decoded = DecodedPage(path);
        EXPECT_EQ(decoded.find("#@~^"), std::string::npos) << c.path;
        RuleVerdict v;
        std::string error;
        ASSERT_TRUE(rules.JudgeRendering(decoded, v, error)) << error;
        // A rule on the decoded text, or else the page check reading it as ASP.
        bool found = v.outcome == Outcome::Finding || FindPageRequestToSink(PageKind::ClassicAsp, decoded).has_value();
        EXPECT_TRUE(found) << c.path;
    }
    EXPECT_GE(checked, 4);
}

TEST_F(DeepRenderings, RenderingsOfCleanPhpFilesMatchNoRule) {
    int checked = 0;
    for (const auto& c : ReadFixtureManifest(kFixtures + "/manifest.tsv")) {
        if (c.expected != "clean" || fs::path(c.path).extension() != ".php") continue;
        ++checked;
        RuleVerdict v = JudgeRenderingOf(c.path);
        EXPECT_EQ(v.outcome, Outcome::None) << c.path << " (rule " << v.rule << ")";
    }
    EXPECT_GT(checked, 5);
}

}  // namespace
