// Why a file was flagged, as one line of text: how the finding was made, the rule that matched
// with its description, and an excerpt of the matched text that is safe to print.
#pragma once

#include <string>
#include <string_view>

#include "app/scan_result.h"

// The longest excerpt kept, in characters after escaping; a longer one ends in "...".
inline constexpr size_t kExcerptMax = 120;

// The matched text as one printable line: control characters escaped (kolt/xescape.h), a tab
// between two matched texts as " | ", cut to kExcerptMax without splitting an escape.
std::string MatchExcerpt(std::string_view matched);

// What found the file, by its discovery type ("rule", "hash list", "cloud file analysis" ...).
const char* FindingSource(int backdoorType);
// What found this finding, as exactly as the record tells: the discovery type, refined by the
// check that the rule name stands for (the request-to-sink check of PHP, the page check of a
// JSP, ASP or ASP.NET page, the tracing of request data in the sandbox).
std::string FindingSource(const BACKDOOR_T& finding);

// Whether the finding is only to be reviewed rather than confirmed.
bool IsReviewFinding(const BACKDOOR_T& finding);

// "found by rule R (description), matched: excerpt", leaving out what is not known.
std::string FindingReason(const BACKDOOR_T& finding);
