// A finding in the words the scanner's own display uses: what kind of finding it is, what
// found it, why (rule, description, matched text) and what to do about it.
#pragma once

#include <cstdint>
#include <string>

#include "storage.h"

namespace tevacloud {

// "one-shot code, the whole file is the backdoor", "packed, found after deobfuscation",
// "known bad hash", ...
std::string FindingKindText(int64_t discoverType, int64_t yaraType);
// "rule", "hash list", "deep pass, deobfuscated PHP", ... as the scanner's reason line says.
std::string FindingSourceText(int64_t discoverType);
// "found by rule R (description), matched: text", leaving out what is not known.
std::string FindingReasonText(const FindingRecord& finding);
// "Delete", "Manual clean", "Review", "Suspicious".
std::string FindingSuggestionText(int64_t yaraType);
// "new", "reviewed", "false alarm", "handled".
std::string FindingStateText(const std::string& state);

}  // namespace tevacloud
