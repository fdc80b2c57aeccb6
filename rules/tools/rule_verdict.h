// What the scan makes of one file given the compiled rules: the first matching rule in rule-file
// order, its "scan", "option" and "description" metadata, its first matched text and the YARA
// type that results, including the one-shot test of that text against the whole file. The rule
// tests and the detection bench use it to judge the rule set without running a whole scan.
#pragma once

#include <yara.h>

#include <memory>
#include <string>

#include "kolt/cfree.h"

using YrRules = std::unique_ptr<YR_RULES, CFree<yr_rules_destroy>>;

// What the scan does with a file.
enum class Outcome {
    None,        // no rule matched
    NoVerdict,   // the first matching rule has neither "scan" nor "option"
    OptionOnly,  // scan 0 with "option": only entered in the option registry
    Suspicious,  // scan 0: handed to the cloud threads
    Finding,     // scan > 0: recorded as a finding
};

struct RuleVerdict {
    std::string rule;         // identifier of the first matching rule; empty when none matched
    int scan = -1;            // its "scan" metadata, -1 when absent
    int option = -1;          // its "option" metadata, -1 when absent
    std::string description;  // its "description", at most 255 bytes
    std::string firstText;    // the first matched text of its first text string that matched
    int yaraType = -1;        // the type a finding is recorded with
    Outcome outcome = Outcome::None;
};

// True when the file is nothing but the code, blanks around it aside (the one-shot whole-file test).
bool IsContentOnlyCode(const std::string& content, const std::string& code);

// Owns libyara's process-wide state for the lifetime of the object.
class YaraLibrary {
public:
    YaraLibrary();
    ~YaraLibrary();
    YaraLibrary(const YaraLibrary&) = delete;
    YaraLibrary& operator=(const YaraLibrary&) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok;
};

// The compiled rule file and the first-match evaluation over files.
class CompiledRules {
public:
    // Loads a file written by yarac; false with a reason when it cannot be used.
    bool Load(const std::string& path, std::string& error);
    YR_RULES* get() const { return m_rules.get(); }

    // Scans one file; false with a reason when libyara could not scan it.
    bool Judge(const std::string& path, RuleVerdict& verdict, std::string& error) const;
    // Scans a decoded rendering as the deep scan does: a one-shot fragment there is only a
    // candidate (type 4), and no whole-file test applies.
    bool JudgeRendering(const std::string& text, RuleVerdict& verdict, std::string& error) const;

private:
    YrRules m_rules;
};

const char* OutcomeName(Outcome outcome);
