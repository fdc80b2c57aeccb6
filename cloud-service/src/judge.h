// The verdict policy for one stored sample. In order: an operator's mark; an earlier verdict
// for the same content (a malicious one always, a clean one only under the same rules); a
// confirming rule on the content; a confirming rule on a decoded rendering. Anything else is
// clean under the current rules.
#pragma once

#include <string>

#include "data_dir.h"
#include "published.h"
#include "rule_set.h"
#include "storage.h"

namespace tevacloud {

class CSampleJudge {
public:
    CSampleJudge(const CDataDir& dir, CStorage& storage, CRuleProvider& rules, CPublishedFiles& published)
        : m_dir(dir), m_storage(storage), m_rules(rules), m_published(published) {}

    // Judges the stored sample with this content hash and stores the verdict.
    StoredVerdict Judge(const std::string& hash);

    // What an answer reports for the content now: the mark when there is one, else the
    // stored verdict; nullopt when neither exists yet.
    std::optional<StoredVerdict> Effective(const std::string& hash);

private:
    // The sample's content, copied from the database into the local samples/ when this node
    // has not seen it (the decoders read it from a file).
    bool LocalSample(const std::string& hash, std::string& content);
    StoredVerdict Analyse(const std::string& hash, const std::string& content, const CRuleSet* rules);

    const CDataDir& m_dir;
    CStorage& m_storage;
    CRuleProvider& m_rules;
    CPublishedFiles& m_published;
};

// Keeps a verdict text safe inside the quoted value of an answer.
std::string SafeSuggestText(const std::string& text);

}  // namespace tevacloud
