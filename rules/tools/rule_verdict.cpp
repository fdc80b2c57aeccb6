// First-match evaluation of the compiled rules over one file (see rule_verdict.h).
#include "rule_verdict.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <string_view>

#include "analysis/php_signature_list.h"

namespace {

// Longest description kept from rule metadata.
constexpr size_t kDescriptionMax = 255;
// Longest matched text kept as firstText.
constexpr size_t kCodeMax = 6143;

struct ScanState {
    RuleVerdict* verdict;
    std::string_view text;  // the bytes the rules run over
    // Set after a rule has filled the verdict; OnRuleMessage then ignores every later match.
    bool handled = false;
};

// The matched bytes up to the first zero byte, as the scan copies them.
std::string MatchText(const YR_MATCH* match, size_t limit) {
    // data_length bytes are copied, cut at the first zero byte and then to limit, so a match
    // "ab\0cd" gives "ab".
    std::string text(reinterpret_cast<const char*>(match->data), static_cast<size_t>(match->data_length));
    size_t zero = text.find('\0');
    if (zero != std::string::npos) text.resize(zero);
    if (text.size() > limit) text.resize(limit);
    return text;
}

void ReadMetadata(const YR_RULE* rule, RuleVerdict& verdict) {
    const YR_META* meta;
    // A key given twice: the last one counts.
    yr_rule_metas_foreach(rule, meta) {
        std::string key = meta->identifier;
        // Each key counts only with the expected type, so a "scan" given as a string is ignored.
        if (key == "scan" && meta->type == META_TYPE_INTEGER) verdict.scan = static_cast<int>(meta->integer);
        else if (key == "option" && meta->type == META_TYPE_INTEGER) verdict.option = static_cast<int>(meta->integer);
        else if (key == "description" && meta->type == META_TYPE_STRING)
            verdict.description = std::string(meta->string).substr(0, kDescriptionMax);
    }
}

// The first public match of a string. libyara packs match records into its per-scan notebook
// without regard to alignment, so each record is read through an aligned copy.
bool FirstPublicMatch(YR_SCAN_CONTEXT* context, const YR_STRING* string, YR_MATCH& match) {
    // The loop follows next from the aligned copy, never from the packed record itself.
    for (const YR_MATCH* at = context->matches[string->idx].head; at; at = match.next) {
        memcpy(&match, at, sizeof(match));
        if (!match.is_private) return true;
    }
    return false;
}

// The first text of the first string, in rule order, that has a match in this scan.
void ReadFirstText(YR_SCAN_CONTEXT* context, const YR_RULE* rule, RuleVerdict& verdict) {
    const YR_STRING* string;
    yr_rule_strings_foreach(rule, string) {
        YR_MATCH match;
        // Hex strings are skipped; when no text string has a public match, firstText stays empty.
        if (STRING_IS_HEX(string) || !FirstPublicMatch(context, string, match)) continue;
        verdict.firstText = MatchText(&match, kCodeMax);
        return;
    }
}

int OnRuleMessage(YR_SCAN_CONTEXT* context, int message, void* messageData, void* userData) noexcept {
    auto* state = static_cast<ScanState*>(userData);
    // Other messages, and matches after the first handled rule, pass through untouched.
    if (message != CALLBACK_MSG_RULE_MATCHING || state->handled) return CALLBACK_CONTINUE;
    // The callback is noexcept and called from the C library, so any exception becomes
    // CALLBACK_ERROR instead of leaving the callback.
    try {
        const auto* rule = static_cast<const YR_RULE*>(messageData);
        // When MatchedOnlyPatternList holds for this rule and text, the rule is passed over and
        // the scan goes on to the next matching rule.
        if (MatchedOnlyPatternList(context, rule, state->text)) return CALLBACK_CONTINUE;
        state->verdict->rule = rule->identifier;
        ReadMetadata(rule, *state->verdict);
        ReadFirstText(context, rule, *state->verdict);
    } catch (...) {
        return CALLBACK_ERROR;
    }
    // handled is set only after every field was read, so an exception leaves it false.
    state->handled = true;
    return CALLBACK_ABORT;  // only the first matching rule is handled
}

bool ReadWholeFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // Reads the bytes unchanged, zero bytes included.
    content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

std::string TrimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

// The YARA type and the outcome follow from "scan", "option" and, for one-shot fragments, the file.
void Classify(const std::string& path, RuleVerdict& verdict) {
    if (verdict.scan == 5) {
        std::string content;
        // scan 5 becomes type 6 when the file holds nothing but the matched code; a read failure
        // keeps type 5.
        bool whole = ReadWholeFile(path, content) && IsContentOnlyCode(content, verdict.firstText);
        verdict.yaraType = whole ? 6 : 5;
    } else {
        verdict.yaraType = verdict.scan;
    }
    // For example, scan 0 with option 2 gives OptionOnly, scan 0 with option 0 gives Suspicious,
    // and a negative scan gives NoVerdict.
    if (verdict.scan > 0) verdict.outcome = Outcome::Finding;
    else if (verdict.scan == 0) verdict.outcome = verdict.option > 0 ? Outcome::OptionOnly : Outcome::Suspicious;
    else verdict.outcome = Outcome::NoVerdict;
}

}  // namespace

bool IsContentOnlyCode(const std::string& content, const std::string& code) {
    // Equal lengths are accepted without comparing bytes; otherwise the text before the first zero
    // byte, trimmed, must equal code, so "  x=1;\n" matches "x=1;".
    if (content.size() == code.size()) return true;  // the scan decides by length first
    std::string text = content.substr(0, content.find('\0'));
    return TrimBlanks(text) == code;
}

// m_ok records whether initialisation succeeded, so the destructor finalises only then.
YaraLibrary::YaraLibrary() : m_ok(yr_initialize() == ERROR_SUCCESS) {}
YaraLibrary::~YaraLibrary() {
    if (m_ok) yr_finalize();
}

bool CompiledRules::Load(const std::string& path, std::string& error) {
    YR_RULES* rules = nullptr;
    int rc = yr_rules_load(path.c_str(), &rules);
    if (rc != ERROR_SUCCESS) {
        error = "cannot load " + path + " (libyara error " + std::to_string(rc) + ")";
        return false;
    }
    // The old rules are replaced only after a successful load; on failure they stay.
    m_rules.reset(rules);
    return true;
}

bool CompiledRules::Judge(const std::string& path, RuleVerdict& verdict, std::string& error) const {
    // The verdict is reset first so no field from an earlier call survives.
    verdict = RuleVerdict{};
    std::ifstream in(path, std::ios::binary);
    // The content is read here for MatchedOnlyPatternList, while libyara opens the file itself by
    // path.
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ScanState state{&verdict, content};
    int rc = yr_rules_scan_file(m_rules.get(), path.c_str(), 0, OnRuleMessage, &state, 0);
    if (rc != ERROR_SUCCESS) {
        error = "cannot scan " + path + " (libyara error " + std::to_string(rc) + ")";
        return false;
    }
    // Without a handled rule the verdict keeps its reset values.
    if (state.handled) Classify(path, verdict);
    return true;
}

bool CompiledRules::JudgeRendering(const std::string& text, RuleVerdict& verdict, std::string& error) const {
    verdict = RuleVerdict{};
    ScanState state{&verdict, text};
    int rc = yr_rules_scan_mem(m_rules.get(), reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0,
                               OnRuleMessage, &state, 0);
    if (rc != ERROR_SUCCESS) {
        error = "cannot scan a rendering (libyara error " + std::to_string(rc) + ")";
        return false;
    }
    if (!state.handled) return true;
    // A rendering has no file to check, so scan 5 is judged as 4, and option is not consulted:
    // scan 0 always gives Suspicious.
    if (verdict.scan == 5) verdict.scan = 4;
    verdict.yaraType = verdict.scan;
    verdict.outcome = verdict.scan > 0 ? Outcome::Finding : verdict.scan == 0 ? Outcome::Suspicious : Outcome::NoVerdict;
    return true;
}

const char* OutcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::None: return "none";
    case Outcome::NoVerdict: return "no-verdict";
    case Outcome::OptionOnly: return "option";
    case Outcome::Suspicious: return "suspicious";
    case Outcome::Finding: return "finding";
    }
    // Reached only for a value outside the enumerators.
    return "?";
}
