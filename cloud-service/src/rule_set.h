// The published compiled rules as the analysis sees them: loaded with libyara from the data
// directory, reloaded when the operator publishes a new file, and asked one question of a
// buffer: which rule, if any, confirms it (a "scan" metadata value above 0).
#pragma once

#include <yara.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kolt/cfree.h"

namespace tevacloud {

using YaraRules = std::unique_ptr<YR_RULES, CFree<yr_rules_destroy>>;

// yr_initialize / yr_finalize for the life of the process's analysis.
class CYaraLibrary {
public:
    CYaraLibrary() : m_ok(yr_initialize() == ERROR_SUCCESS) {}
    ~CYaraLibrary() {
        if (m_ok) yr_finalize();
    }
    CYaraLibrary(const CYaraLibrary&) = delete;
    CYaraLibrary& operator=(const CYaraLibrary&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

struct RuleHit {
    std::string rule;
    int64_t scan = -1;
};

// One loaded rule file.
class CRuleSet {
public:
    static std::shared_ptr<CRuleSet> Load(std::string_view compiled);
    // The first rule (in rule order) that matches with a "scan" value above 0.
    std::optional<RuleHit> FirstConfirmed(std::string_view data) const;
    const std::string& Version() const { return m_version; }
    // The "description" metadata of the named rule, or empty.
    std::string DescriptionOf(const std::string& rule) const;

private:
    YaraRules m_rules;
    std::string m_version;  // MD5 of the compiled bytes
    std::map<std::string, std::string> m_descriptions;
};

// Hands out the current rule set, loading the file again when it has changed on disk.
class CRuleProvider {
public:
    explicit CRuleProvider(std::string path) : m_path(std::move(path)) {}
    // Null when no rule file is published (or it does not load).
    std::shared_ptr<CRuleSet> Current();

private:
    std::string m_path;
    std::mutex m_mutex;
    std::shared_ptr<CRuleSet> m_current;
    std::string m_stamp;  // size, mtime and inode of the loaded file
};

// Whether the bytes load as compiled rules (checked before a rule file is published).
bool IsLoadableRuleFile(std::string_view compiled);

}  // namespace tevacloud
