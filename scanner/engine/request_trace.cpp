// Reading the report lines of a traced run.
#include "engine/request_trace.h"

#include "analysis/sandbox/php_sandbox.h"

namespace {

// Only "gate" is excluded, so any sink name other than "gate", including one not listed in
// TRACED_SINK, counts as a finding.
bool IsFinding(std::string_view sink) { return sink != "gate"; }

// The line is split at its first space. For example, "command ls -la" gives sink "command" and
// detail "ls -la"; a line without a space is all sink with an empty detail.
TRACED_SINK ParseLine(std::string_view line) {
    TRACED_SINK s;
    size_t space = line.find(' ');
    s.sink = std::string(line.substr(0, space));
    if (space != std::string_view::npos) s.detail = std::string(line.substr(space + 1));
    return s;
}

}  // namespace

// The prefix is searched for anywhere, not only at line starts. Each report runs to the next line
// break or to the end, and the text between reports is copied into kept.
std::vector<TRACED_SINK> TakeTracedSinks(std::string& output) {
    const std::string_view prefix = sandbox::kTraceLinePrefix;
    std::vector<TRACED_SINK> sinks;
    std::string kept;
    kept.reserve(output.size());
    size_t pos = 0;
    while (pos < output.size()) {
        size_t found = output.find(prefix, pos);
        if (found == std::string::npos) break;
        size_t end = output.find('\n', found);
        if (end == std::string::npos) end = output.size();
        // The hook writes each line after a line break of its own, which goes with it.
        size_t cut = found > pos && output[found - 1] == '\n' ? found - 1 : found;
        kept.append(output, pos, cut - pos);
        sinks.push_back(ParseLine(std::string_view(output).substr(found + prefix.size(), end - found - prefix.size())));
        pos = end < output.size() ? end + 1 : end;
    }
    // Without reports, output is returned unchanged and nothing is copied.
    if (sinks.empty()) return sinks;
    kept.append(output, pos, std::string::npos);
    output.swap(kept);
    return sinks;
}

// The pointer refers into sinks and stays valid only while that vector is unchanged.
const TRACED_SINK* FirstTracedFinding(const std::vector<TRACED_SINK>& sinks) {
    for (const TRACED_SINK& s : sinks)
        if (IsFinding(s.sink)) return &s;
    return nullptr;
}

std::string TracedSinkDescription(const TRACED_SINK& sink) {
    std::string what = sink.sink;
    // A sink name not matched here is used as it stands.
    if (sink.sink == "eval") what = "code it runs";
    else if (sink.sink == "command") what = "a command";
    else if (sink.sink == "call") what = "the name of a function it calls";
    else if (sink.sink == "include") what = "a file it includes";
    else if (sink.sink == "write") what = "a script file it writes";
    else if (sink.sink == "unserialize") what = "unserialize beside classes with magic methods";
    return "PHP code passes request data to " + what + " when run";
}
