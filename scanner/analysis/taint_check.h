// The request-to-sink check of the deep pass: follows request data (the request superglobals,
// request headers, the raw request body) through assignments, concatenation, array elements,
// decoding wrappers and small user functions of one PHP text into a call that runs code or a
// command, includes a file, or writes a PHP file. It reads the PHP as written and the
// deobfuscator's rendering alike; a pattern cannot follow a value copied through variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

struct RequestSinkFinding {
    std::string sink;       // what the request data reaches: "eval", "command", "include", ...
    std::string statement;  // the statement that reaches it, spaces collapsed, at most 200 bytes
};

// The first statement of php where request data reaches a sink; nothing for ordinary code. In a
// page that never reads a request array itself, a variable it reads but never gives a value
// counts as request data (old servers filled such variables from the request) for code and
// command execution only.
std::optional<RequestSinkFinding> FindRequestToSink(std::string_view php);

// The check of one file: its code as written, then the deobfuscator's rendering of it. The
// rendering loses the quotes of literals, so it is only read for a file that evaluates code
// it decodes (eval, assert or create_function beside a decoder), the one case
// where it shows what the text hides.
std::optional<RequestSinkFinding> FindRequestToSinkInFile(std::string_view content, std::string_view rendering);

// The check of code a sandbox run showed being evaluated: a fragment of a larger scope, so a
// variable it never assigns may well come from the file around it and counts for nothing.
std::optional<RequestSinkFinding> FindRequestToSinkInShownCode(std::string_view code);

// The rule name and description a finding of the check is recorded with.
inline constexpr const char* kRequestSinkRuleName = "php_request_to_sink";
std::string RequestSinkDescription(const RequestSinkFinding& finding);
