// Every rule of the compiled rule file follows the metadata conventions the scan relies on:
// a description, a "scan" value it knows, "option" only as a positive integer, one-shot rules
// whose first string is a text string, and the tier order (suspicious rules last).
#include <gtest/gtest.h>
#include <yara.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "rule_verdict.h"

namespace {

const std::string kRulesPath = std::string(TEVA_DIST_DIR) + "/static.dat";

struct RuleInfo {
    std::string name;
    std::map<std::string, int> count;  // how often each metadata key occurs
    std::map<std::string, const YR_META*> meta;
    bool firstStringIsText = false;
    int stringCount = 0;
};

std::vector<RuleInfo> PublicRules(YR_RULES* rules) {
    std::vector<RuleInfo> out;
    const YR_RULE* rule;
    yr_rules_foreach(rules, rule) {
        if (RULE_IS_PRIVATE(rule)) continue;  // never reported, carries no verdict
        RuleInfo info{rule->identifier, {}, {}, false, 0};
        const YR_META* meta;
        yr_rule_metas_foreach(rule, meta) {
            info.count[meta->identifier]++;
            info.meta[meta->identifier] = meta;
        }
        const YR_STRING* string;
        yr_rule_strings_foreach(rule, string) {
            if (info.stringCount++ == 0) info.firstStringIsText = !STRING_IS_HEX(string);
        }
        out.push_back(info);
    }
    return out;
}

class RuleMetadata : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(yara.ok());
        std::string error;
        ASSERT_TRUE(rules.Load(kRulesPath, error)) << error;
        infos = PublicRules(rules.get());
        ASSERT_FALSE(infos.empty());
    }
    YaraLibrary yara;
    CompiledRules rules;
    std::vector<RuleInfo> infos;
};

TEST_F(RuleMetadata, EveryRuleHasOneDescriptionThatFitsTheFindingRecord) {
    for (const auto& r : infos) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.count.count("description"), 1u);
        ASSERT_EQ(r.count.at("description"), 1);
        const YR_META* d = r.meta.at("description");
        ASSERT_EQ(d->type, META_TYPE_STRING);
        std::string text = d->string;
        EXPECT_FALSE(text.empty());
        EXPECT_LE(text.size(), 255u);  // the finding keeps 255 bytes
    }
}

TEST_F(RuleMetadata, ScanIsOneIntegerOfAKnownMeaning) {
    const std::set<int64_t> known = {0, 1, 2, 3, 4, 5, 6};
    for (const auto& r : infos) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.count.count("scan"), 1u);
        ASSERT_EQ(r.count.at("scan"), 1);
        const YR_META* s = r.meta.at("scan");
        ASSERT_EQ(s->type, META_TYPE_INTEGER);
        EXPECT_TRUE(known.count(s->integer)) << "scan = " << s->integer;
    }
}

TEST_F(RuleMetadata, OptionOnlyAsOnePositiveIntegerAndNoOtherKeys) {
    for (const auto& r : infos) {
        SCOPED_TRACE(r.name);
        for (const auto& [key, n] : r.count)
            EXPECT_TRUE(key == "scan" || key == "option" || key == "description") << "unknown key " << key;
        if (!r.count.count("option")) continue;
        EXPECT_EQ(r.count.at("option"), 1);
        const YR_META* o = r.meta.at("option");
        ASSERT_EQ(o->type, META_TYPE_INTEGER);
        EXPECT_GT(o->integer, 0);
    }
}

// The one-shot decision and the cure use the first matched text, which only a text or regular
// expression string provides.
TEST_F(RuleMetadata, OneShotRulesStartWithATextString) {
    for (const auto& r : infos) {
        int64_t scan = r.meta.at("scan")->integer;
        if (scan != 4 && scan != 5) continue;
        SCOPED_TRACE(r.name);
        EXPECT_GT(r.stringCount, 0);
        EXPECT_TRUE(r.firstStringIsText);
    }
}

// Only the first matching rule is handled, so a suspicious rule ahead of a confirmed one would
// hide the confirmed verdict.
TEST_F(RuleMetadata, SuspiciousRulesComeAfterEveryConfirmedAndOneShotRule) {
    bool seenSuspicious = false;
    for (const auto& r : infos) {
        bool suspicious = r.meta.at("scan")->integer == 0;
        if (seenSuspicious) {
            EXPECT_TRUE(suspicious) << r.name << " follows a suspicious rule";
        }
        seenSuspicious = seenSuspicious || suspicious;
    }
}

}  // namespace
