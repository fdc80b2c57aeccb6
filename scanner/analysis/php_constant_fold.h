// The string an expression always has, computed from its tokens: literals and numbers joined by
// ".", the bitwise string operators ("^", "|", "&", "~") and the string functions shells build
// function names with (strrev, substr, str_rot13, chr, base64_decode, ...). The request-to-sink
// check uses it to see that "strrev('metsys')" or "('{{{'^'...')" names a runner.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/php_tokens.h"

// The value of a variable operand at tokens[i]: its string, with next set to the index after
// what it consumed (its indexes included); nullopt when it holds no known constant.
using PhpVariableValue = std::function<std::optional<std::string>(size_t i, size_t end, size_t& next)>;

// The value of tokens[b, e) as one constant string, or nullopt when any part of it is not known.
// text is what the tokens were read from (double-quoted literals are decoded from it).
std::optional<std::string> FoldConstantString(std::string_view text, const std::vector<PhpToken>& tokens, size_t b,
                                              size_t e, const PhpVariableValue& variable);
