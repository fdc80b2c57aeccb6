// What a traced sandbox run reported: the launcher's "--trace" hook writes one line per place a
// request's marker reached (a code, command, include, script-write or unserialize sink, or a gate
// it opened). The lines are taken out of the output before the rules scan it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TRACED_SINK {
    std::string sink;    // "eval", "command", "call", "include", "write", "unserialize", "gate"
    std::string detail;  // the code, command, name or path, shortened by the hook
};

// The rule name of a traced finding (confirmed, scan 1, cleaned by hand).
inline constexpr const char* kTracedRequestRuleName = "php_traced_request_to_sink";

// Removes the report lines from output and returns them in order.
std::vector<TRACED_SINK> TakeTracedSinks(std::string& output);

// The first report that is a finding (a gate alone is not); nullptr when none is.
const TRACED_SINK* FirstTracedFinding(const std::vector<TRACED_SINK>& sinks);

// "PHP code passes request data to <what> when run".
std::string TracedSinkDescription(const TRACED_SINK& sink);
