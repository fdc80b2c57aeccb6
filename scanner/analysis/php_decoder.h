// Static PHP deobfuscation: splits PHP blocks into statements, follows assignments through a
// variable map and evaluates the usual obfuscation layers (base64_decode, str_rot13, strrev,
// str_replace, strtr, chr arithmetic, urldecode, created functions) into a readable rendering
// that rules can match. The rendering is not PHP: literals lose their quotes, an assignment is
// "name=value", control heads and braces vanish, every statement ends with ";" CR LF.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"

extern const char* const php_beg_flag;        // "<?php" (defined with the content hash)
extern const char* const php_end_flag;        // "?>"
extern const char* const php_space;           // " \t\r\n"
extern const char* const php_sentence_pass;   // "@{}();"
extern const char* const php_comment_beg;     // "/*"
extern const char* const php_comment_end;     // "*/"
extern const char* const php_cpplike_comment; // "//"
extern const char* const php_perllike_comment;// "#"
extern const char* const php_sentence_end;    // ";"
extern const char* const php_other_operator;  // "+-*/><!="
extern const char* const digital_oprand;      // "0123456789"
extern const char* const digital_oprator;     // "+-*/|^&()"

// Size of the element work area: a longer element is left as it stands. Packed payloads of
// real shells run to hundreds of kilobytes; the work budget bounds what they cost.
constexpr size_t php_element_len = 1024 * 1024;

namespace phpdec {
// An array built from literals: its keys and values in order.
typedef std::vector<std::pair<std::string, std::string>> PhpArray;
}  // namespace phpdec

// Variable key (see variable_key; the text as written when it has none) -> its decoded
// value. Emptied when a file's decoding starts; shared by every level of that decoding.
// Callers serialise decodings.
extern CXMapStringToString mapPhpVarValue;

// One PHP block from pos (zero-terminated text; end = end of the content): appends the
// rendering of its statements to out and leaves pos behind what it consumed, or at the start
// of a construct it cannot read (then it returns false and appends no "?>").
bool php_decode(char*& pos, const char* end, CXString& out);

// The ";" that ends the statement at text (quotes respected), or the text's terminating zero.
const char* GetPhpSentenceEnd(const char* text);

// The rendering of one statement (without its ";"); assignments update mapPhpVarValue.
CXString process_php_sentence(std::string_view sentence);

// The value of one expression text.
CXString calc_element(std::string_view text);

// The rendering of code that eval() or preg_replace's /e runs: its statements, decoded like
// a file's (a leading "?>" makes it a template with its own "<?php" blocks). The code itself
// when nothing in it reads as statements.
CXString render_evaluated_code(std::string_view code);

// The key of a variable reference ("$a", "$$a", "${'a'}", "$a['k'][0]") in the map of values:
// variable variables resolved, indexes evaluated ("$a[k][0]"). False when a part is unknown.
bool variable_key(std::string_view reference, std::string& key);

// The key under which a function that only returns an expression keeps "params\nexpression"
// in the map of values (name in lower case).
inline std::string FunctionKey(std::string_view name) { return "function " + std::string(name); }

// The items of an array expression (a literal, str_split, explode, array_reverse, array_map
// of a byte function, a variable holding an array); false for anything else.
bool array_value(std::string_view expression, phpdec::PhpArray& items);

// The rendering of a created function's body with the call's argument text for its parameter.
CXString calc_createfunction(std::string_view value, std::string_view call);

// A chr() argument: an Expression when it holds an operator, else the decimal number; 0 when
// it holds anything but digits and "+-*/|^&()".
int calc_chr(std::string_view text);

// Renders a whole buffer the way the file entry does. text[size] and the byte after it must
// be zero. True when the buffer holds "<?php".
bool ExtractCodeFromBuffer(char* text, size_t size, CXString& out);

// Reads a regular file below 1 MiB into buf (bufSize must exceed the file by 64 bytes; it is
// read in pieces of pieceSize bytes) and renders it; false for a larger, unreadable or
// PHP-free file. CFileName::ExtractCode calls this with its scratch buffer.
bool ExtractCodeFromFile(const char* path, char* buf, size_t bufSize, CXString& out, size_t pieceSize);

// Work limits of one decoding. Hostile input can nest calls or make values grow without
// end; past these bounds the rest is left as written.
namespace phpdec {
constexpr int kMaxDepth = 96;                       // nested evaluations
constexpr size_t kMaxValue = 1024 * 1024;           // bytes of one value
constexpr size_t kMaxRendering = 8 * 1024 * 1024;   // bytes of one file's rendering
constexpr long long kBudget = 64LL * 1024 * 1024;   // bytes scanned and produced per file
constexpr size_t kElementCost = 64;                 // charged per evaluated element
constexpr size_t kExpansionCost = 16384;            // charged per created-function call
constexpr size_t kMaxArrayItems = 4096;             // items kept of one array

// The arrays assigned in this decoding, by variable key (as the map of values keys them).
std::map<std::string, PhpArray>& Arrays();

// Starts a decoding's work count; also forgets the arrays of the previous decoding.
void ResetLimits();
// Counts work; false once the budget of this decoding is spent.
bool Charge(size_t bytes);
bool Exhausted();
// Appends at most what keeps out within kMaxValue.
void AppendValue(std::string& out, std::string_view value);

class DepthGuard {
public:
    DepthGuard();
    ~DepthGuard();
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool TooDeep() const;
};
}  // namespace phpdec
