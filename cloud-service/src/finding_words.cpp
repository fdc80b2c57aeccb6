// The words of a finding; the types are the scanner's discovery and rule types.
#include "finding_words.h"

namespace tevacloud {

// Discovery types 2, 6, 7, 8, 9, 11 and 12 decide first; other values fall through to the rule
// type. Discovery 3 with rule type 0 gives "backdoor confirmed by the service", discovery 1 with
// rule type 0 gives "suspicious content", and an unlisted rule type such as 2 gives "backdoor".
std::string FindingKindText(int64_t discoverType, int64_t yaraType) {
    switch (discoverType) {
        case 2: return "known bad hash";
        case 6: return "packed, found after deobfuscation";
        case 7: return "packed, found by running it in the sandbox";
        case 8: return "encoded script page, found after decoding";
        case 9: return "suspicious, to review";
        case 11: case 12: return "one content in very many files, confirmed by the service";
        default: break;
    }
    switch (yaraType) {
        case 6: return "one-shot code, the whole file is the backdoor";
        case 5: return "one-shot code injected into a file";
        case 4: return "one-shot code candidate";
        case 7: return "suspicious, to review";
        case -1: return "known bad hash";
        case 0: return discoverType == 3 || discoverType == 4 ? "backdoor confirmed by the service" : "suspicious content";
        default: return "backdoor";
    }
}

// Types 0 and 9 read the same, as do 3, 11 and 12. Unlisted values read "unknown".
std::string FindingSourceText(int64_t discoverType) {
    switch (discoverType) {
        case 0: return "suspicious rule";
        case 1: return "rule";
        case 2: return "hash list";
        case 3: return "cloud file analysis";
        case 4: return "cloud hash lookup";
        case 5: return "rule on the decoded PHP";
        case 6: return "deep pass, deobfuscated PHP";
        case 7: return "deep pass, output of the PHP";
        case 8: return "deep pass, decoded script";
        case 9: return "suspicious rule";
        case 11: case 12: return "cloud file analysis";
        default: return "unknown";
    }
}

// Empty parts are left out. Discovery type 1, rule "r1", an empty description and matched "eval("
// give "found by rule r1, matched: eval(".
std::string FindingReasonText(const FindingRecord& f) {
    std::string line = "found by " + FindingSourceText(f.discoverType);
    if (!f.rule.empty()) line += " " + f.rule;
    if (!f.description.empty()) line += " (" + f.description + ")";
    if (!f.matched.empty()) line += ", matched: " + f.matched;
    return line;
}

// Rule types -1 and 1 to 4 advise a manual clean. Values not listed give "Unknown".
std::string FindingSuggestionText(int64_t yaraType) {
    switch (yaraType) {
        case 0: return "Suspicious";
        case -1: case 1: case 2: case 3: case 4: return "Manual clean";
        case 5: case 6: return "Delete";
        case 7: return "Review";
        default: return "Unknown";
    }
}

// Only "false_alarm" is reworded; every other state is shown as stored.
std::string FindingStateText(const std::string& state) {
    return state == "false_alarm" ? "false alarm" : state;
}

}  // namespace tevacloud
