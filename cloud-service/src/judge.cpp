// CSampleJudge: the verdict policy over marks, stored verdicts, rules and decoded renderings.
#include "judge.h"

#include "files.h"
#include "tevacloud/protocol.h"
#include "renderings.h"

namespace tevacloud {

namespace {

// Decides the verdict on a stored sample. Judge checks the operator's mark first and then reuses a
// stored verdict while it still holds. Otherwise it loads the content, copying it from the
// database into the local sample file when needed, runs Analyse and stores the result. Analyse
// tries the rules on the raw content and then on decoded renderings. Effective reads the same
// sources without analysing anything. Mark verdicts carry the origin "mark".
StoredVerdict MarkVerdict(bool malicious) {
    return StoredVerdict{malicious, "mark", "", malicious ? "operator mark" : "", ""};
}

StoredVerdict RuleVerdict(const RuleHit& hit, const std::string& origin, const std::string& version) {
    return StoredVerdict{true, origin, hit.rule, SafeSuggestText(hit.rule), version};
}

}  // namespace

// Output is capped at 120 characters, and any character outside letters, digits and "_-.: "
// becomes "_", so a quote or a newline in a rule name turns into "_".
std::string SafeSuggestText(const std::string& text) {
    std::string safe;
    for (char c : text) {
        if (safe.size() >= 120) break;
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                     c == '-' || c == '.' || c == ' ' || c == ':';
        safe += plain ? c : '_';
    }
    return safe;
}

std::optional<StoredVerdict> CSampleJudge::Effective(const std::string& hash) {
    if (std::optional<bool> mark = m_storage.GetMark(hash)) return MarkVerdict(*mark);
    return m_storage.GetVerdict(hash);
}

StoredVerdict CSampleJudge::Judge(const std::string& hash) {
    if (std::optional<bool> mark = m_storage.GetMark(hash)) return MarkVerdict(*mark);
    m_published.RefreshRuleCopy();
    std::shared_ptr<CRuleSet> rules = m_rules.Current();
    std::string version = rules ? rules->Version() : std::string();
    std::optional<StoredVerdict> earlier = m_storage.GetVerdict(hash);
    // A malicious verdict is kept under any rules. A clean one is kept only while the rules
    // version matches. With no rules the version is empty, so a clean verdict from a run without
    // rules is reused until rules appear.
    if (earlier && (earlier->malicious || earlier->rulesVersion == version)) return *earlier;

    std::string content;
    if (!LocalSample(hash, content))
        return StoredVerdict{false, "missing", "", "", version};
    StoredVerdict verdict = Analyse(hash, content, rules.get());
    m_storage.PutVerdict(hash, verdict);
    return verdict;
}

bool CSampleJudge::LocalSample(const std::string& hash, std::string& content) {
    std::string path = m_dir.SamplePath(hash);
    if (ReadWholeFile(path, content, kMaxMemberBytes)) return true;
    std::optional<std::string> stored = m_storage.SampleContent(hash);
    if (!stored) return false;
    content = std::move(*stored);
    // When the local copy cannot be written, this returns false even though content was filled,
    // and Judge then answers "missing".
    return WriteFileAtomic(path, content, 0600);
}

StoredVerdict CSampleJudge::Analyse(const std::string& hash, const std::string& content, const CRuleSet* rules) {
    std::string version = rules ? rules->Version() : std::string();
    if (!rules) return StoredVerdict{false, "analysis", "", "", version};
    if (std::optional<RuleHit> hit = rules->FirstConfirmed(content)) return RuleVerdict(*hit, "rule", version);
    std::optional<RuleHit> decodedHit;
    VisitRenderings(m_dir.SamplePath(hash), content, [&](const Rendering& rendering) {
        decodedHit = rules->FirstConfirmed(rendering.text);
        // The rendering's decode mode is appended to the rule name: rule "X" hit in mode 2 is
        // reported as "X__php_decode2". The return value tells VisitRenderings whether this
        // rendering hit.
        if (decodedHit) decodedHit->rule += "__php_decode" + std::to_string(rendering.decodeMode);
        return decodedHit.has_value();
    });
    if (decodedHit) return RuleVerdict(*decodedHit, "decoded", version);
    return StoredVerdict{false, "analysis", "", "", version};
}

}  // namespace tevacloud
