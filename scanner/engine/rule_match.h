// What a matching rule says about a file: the matched texts (suggestion and malicious code)
// and the rule's "scan", "option" and "description" metadata.
#pragma once

#include <yara.h>

#include "kolt/stdcstring.h"

// Sizes of the handlers' text buffers, terminator included.
inline constexpr size_t kSuggestSize = 256;
inline constexpr size_t kMaliciousCodeSize = 6144;
inline constexpr size_t kDescriptionSize = 256;

// "scan" and "option" when the rule does not carry them.
inline constexpr int kMetaAbsent = -1;

struct RULE_MATCH_INFO {
    CXString suggest;        // text matches joined by tabs, at most 255 bytes
    CXString maliciouscode;  // the first text match, at most 6143 bytes
    int scan = kMetaAbsent;
    int option = kMetaAbsent;
    CXString description;  // at most 255 bytes
};

// Reads the matched texts of the rule's text strings (hexadecimal strings are skipped) and
// its metadata (the last occurrence of a key wins).
RULE_MATCH_INFO ReadRuleMatch(YR_SCAN_CONTEXT* context, YR_RULE* rule);

// Debug output of the rule, its string matches and its metadata (debug level only).
void TraceRuleMatch(YR_SCAN_CONTEXT* context, YR_RULE* rule);
