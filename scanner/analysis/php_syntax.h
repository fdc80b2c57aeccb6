// Lexical helpers of the deobfuscator: where strings and brackets close, how an argument list
// splits, what a double-quoted string holds, and the integer arithmetic of character codes.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace phpsyn {

// Index of the quote that closes the string opening at text[0] (a backslash escapes the next
// character), or npos.
size_t ClosingQuote(std::string_view text);

// Index of the bracket that closes the "(", "[" or "{" at text[0] (nesting counted, strings
// skipped), or npos.
size_t ClosingBracket(std::string_view text);

// The parts of text between top-level separators (outside strings and brackets), trimmed.
// A separator "=>" or "^" is matched as written; "^=" is no separator.
std::vector<std::string_view> SplitTopLevel(std::string_view text, std::string_view separator);

// The bytes of a double-quoted string's content: escapes ("\n", "\x65", "\166", "\u{...}",
// "\$", ...) decoded and every variable ("$a", "$a[k]", "{$a...}", "${a}") replaced by what
// variable() gives for its text.
std::string DoubleQuotedValue(std::string_view inner, const std::function<std::string(std::string_view)>& variable);

// The value of an integer expression as PHP writes character codes: decimal, hexadecimal,
// octal and binary numbers, ord('x'), parentheses, unary minus and + - * / % << >> & ^ |
// with PHP's precedence. operand() gives the value of any other operand text (a variable, a
// call); false when it cannot, or when the text is not such an expression.
bool IntegerValue(std::string_view text, const std::function<bool(std::string_view, long long&)>& operand,
                  long long& value);

bool IsIdentifierByte(char c);
std::string_view Trim(std::string_view text);

}  // namespace phpsyn
