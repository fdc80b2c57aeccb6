// The expression level of the deobfuscator: the value of one element, dispatched on the
// function name it starts with (case-insensitive prefix) or on its first character.
// A value is built left to right: the head's value, then the value of the rest behind it.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/expression.h"
#include "analysis/file_name.h"
#include "analysis/php_codecs.h"
#include "analysis/php_decoder.h"
#include "analysis/php_syntax.h"

namespace {

using std::string_view;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

using phpsyn::Trim;

// Only text is lower-cased, so prefix must already be lower case. "Base64_Decode(" then matches
// "base64_decode".
bool StartsWithNoCase(string_view text, string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool StartsWithDollar(string_view v) { return !v.empty() && v.front() == '$'; }

// Every nested value goes through calc_element, so each level of recursion passes its DepthGuard
// and the work budget.
std::string Eval(string_view text) { return calc_element(text); }

// A value the decoder could not settle: the text of a variable it does not know.
bool Unknown(const std::string& v) { return StartsWithDollar(v); }

// The parts of "name(args)rest": args run from behind the first "(" (leading blanks skipped)
// to the ")" closing it, nesting counted and quotes ignored, or to the end of the element.
struct Call {
    // True once the element holds any "(", even if it never closes.
    bool hasParen = false;
    // True when the "(" found its matching ")"; only then is rest set.
    bool closed = false;
    size_t open = 0;       // index of the "("
    size_t argBegin = 0;
    size_t argEnd = 0;     // index of the closing ")" or the element's size
    string_view args;      // trailing blanks dropped
    string_view rest;      // behind the closing ")"; empty without one
};

// Tries phpsyn::ClosingBracket from the "(" first, which passes over brackets inside strings. Only
// when that finds no close does the loop count parentheses plainly. For "f( 'a' ) . 'b'", args is
// "'a'" and rest is " . 'b'".
Call SplitCall(string_view elem) {
    Call c;
    c.open = elem.find('(');
    if (c.open == string_view::npos) return c;
    c.hasParen = true;
    c.argBegin = c.open + 1;
    while (c.argBegin < elem.size() && IsBlank(elem[c.argBegin])) ++c.argBegin;
    int depth = 0;
    c.argEnd = elem.size();
    // Strings may hold brackets; when a string never closes, brackets are counted plainly.
    size_t close = phpsyn::ClosingBracket(elem.substr(c.open));
    if (close != string_view::npos) {
        c.argEnd = c.open + close;
        c.closed = true;
    }
    for (size_t i = c.open; !c.closed && i < elem.size(); ++i) {
        if (elem[i] == '(') {
            ++depth;
        } else if (elem[i] == ')' && --depth == 0) {
            c.argEnd = i;
            c.closed = true;
            break;
        }
    }
    size_t end = c.argEnd;
    while (end > c.argBegin && IsBlank(elem[end - 1])) --end;
    // Trailing blanks are dropped. Without a closing ")", args run to the element's end and rest
    // stays empty.
    c.args = elem.substr(c.argBegin, end > c.argBegin ? end - c.argBegin : 0);
    if (c.closed) c.rest = elem.substr(c.argEnd + 1);
    return c;
}

// The arguments of a call, split at top-level commas; none for "()".
std::vector<string_view> Args(const Call& c) {
    if (c.args.empty()) return {};
    return phpsyn::SplitTopLevel(c.args, ",");
}

// Builds a new string from left to right, so inserted text is never searched again. Output grows
// through AppendValue up to kMaxValue. When the output is full or the budget is spent, the rest of
// the subject is dropped.
std::string ReplaceAll(std::string subject, const std::string& search, const std::string& repl) {
    if (search.empty()) return subject;
    std::string out;
    size_t from = 0;
    for (;;) {
        size_t hit = subject.find(search, from);
        if (hit == std::string::npos) break;
        phpdec::AppendValue(out, string_view(subject).substr(from, hit - from));
        phpdec::AppendValue(out, repl);
        from = hit + search.size();
        if (out.size() >= phpdec::kMaxValue || phpdec::Exhausted()) return out;
    }
    phpdec::AppendValue(out, string_view(subject).substr(from));
    return out;
}

// Applying the pairs one after the other over the whole text is one byte mapping: compose it
// once, then map the text.
std::string TranslatePairwise(std::string subject, const std::string& from, const std::string& to) {
    // A 256-entry table starts as the identity. Each pair then rewrites every entry that currently
    // maps to from[i], so the cost is 256 steps per pair, whatever the subject's length.
    unsigned char map[256];
    for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i);
    for (size_t i = 0; i < from.size(); ++i)
        for (unsigned char& m : map)
            if (m == static_cast<unsigned char>(from[i])) m = static_cast<unsigned char>(to[i]);
    for (char& ch : subject) ch = static_cast<char>(map[static_cast<unsigned char>(ch)]);
    return subject;
}

// strtr with an array: at each place the longest key that matches is replaced, and replaced
// text is never looked at again.
std::string TranslateLongestFirst(const std::string& subject, phpdec::PhpArray pairs) {
    // Empty keys are removed, since they would match at every place. The stable sort puts longer
    // keys first, and keys of equal length keep their array order.
    pairs.erase(std::remove_if(pairs.begin(), pairs.end(), [](const auto& p) { return p.first.empty(); }), pairs.end());
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
    std::string out;
    for (size_t i = 0; i < subject.size() && out.size() < phpdec::kMaxValue;) {
        // Each position is charged the number of keys it may be compared against. The output stops
        // growing at kMaxValue.
        phpdec::Charge(pairs.size());
        const std::pair<std::string, std::string>* hit = nullptr;
        for (const auto& p : pairs)
            if (subject.compare(i, p.first.size(), p.first) == 0) {
                hit = &p;
                break;
            }
        if (hit) {
            phpdec::AppendValue(out, hit->second);
            i += hit->first.size();
        } else {
            out += subject[i++];
        }
        if (phpdec::Exhausted()) break;
    }
    return out;
}

// The name, then optional blanks, then "(": "ord (" matches, "order(" does not.
bool IsNameCall(string_view elem, string_view name) {
    if (!StartsWithNoCase(elem, name)) return false;
    size_t i = name.size();
    while (i < elem.size() && IsBlank(elem[i])) ++i;
    return i < elem.size() && elem[i] == '(';
}

// One byte function applied by name, as array_map applies it; false for another name.
bool ApplyNamed(const std::string& function, const std::string& value, std::string& out);

// The value of an array expression: a literal (array(...) or [...]), str_split, explode,
// array_reverse, array_map of a known function, or a variable holding an array.
bool ArrayValue(string_view expr, phpdec::PhpArray& out, int depth = 0) {
    expr = Trim(expr);
    out.clear();
    // depth bounds the nesting of array_reverse and array_map over one another to 8 levels.
    if (expr.empty() || depth > 8) return false;
    auto add = [&out](std::string key, std::string value) {
        // Items past kMaxArrayItems are dropped without failing; each item kept is charged its
        // size.
        if (out.size() >= phpdec::kMaxArrayItems) return;
        phpdec::Charge(key.size() + value.size());
        out.emplace_back(std::move(key), std::move(value));
    };
    if (expr[0] == '$') {
        std::string key;
        // A variable is looked up in Arrays() by the same key the map of values uses. The caller
        // gets a copy of the stored items.
        if (!variable_key(expr, key)) return false;
        auto it = phpdec::Arrays().find(key);
        if (it == phpdec::Arrays().end()) return false;
        out = it->second;
        return true;
    }
    string_view inner;
    bool literal = false;
    // A bracket literal only when the "[" closes at the last byte, so "[1][0]" is not read as a
    // literal.
    if (expr[0] == '[' && phpsyn::ClosingBracket(expr) == expr.size() - 1) {
        inner = expr.substr(1, expr.size() - 2);
        literal = true;
    } else if (IsNameCall(expr, "array")) {
        Call c = SplitCall(expr);
        if (!c.closed || !Trim(c.rest).empty()) return false;
        inner = c.args;
        literal = true;
    }
    if (literal) {
        // next follows PHP's automatic keys. Only a decimal key at or above it raises it. "['a', 5
        // => 'b', 'c']" gets keys 0, 5 and 6; a key such as "x" leaves next alone.
        long long next = 0;
        for (string_view item : phpsyn::SplitTopLevel(inner, ",")) {
            // An empty item, such as one after a trailing comma, adds nothing.
            if (item.empty()) continue;
            std::vector<string_view> kv = phpsyn::SplitTopLevel(item, "=>");
            if (kv.size() == 2) {
                std::string k = Eval(kv[0]);
                char* endp = nullptr;
                long long n = strtoll(k.c_str(), &endp, 10);
                if (!k.empty() && endp && *endp == '\0' && n >= next) next = n + 1;
                add(k, Eval(kv[1]));
            } else {
                add(std::to_string(next++), Eval(item));
            }
        }
        return true;
    }
    Call c = SplitCall(expr);
    if (!c.closed || !Trim(c.rest).empty()) return false;
    std::vector<string_view> a = Args(c);
    if (IsNameCall(expr, "str_split") && (a.size() == 1 || a.size() == 2)) {
        std::string s = Eval(a[0]);
        long long n = 1;
        // The chunk length must be a plain integer of 1 or more; the operand callback refuses
        // every operand.
        if (a.size() == 2 && (!phpsyn::IntegerValue(a[1], [](string_view, long long&) { return false; }, n) || n < 1))
            return false;
        if (Unknown(s)) return false;
        // "abcde" with length 2 gives "ab", "cd", "e"; an empty string gives no items.
        for (size_t i = 0, k = 0; i < s.size(); i += size_t(n), ++k) add(std::to_string(k), s.substr(i, size_t(n)));
        return true;
    }
    if (IsNameCall(expr, "explode") && a.size() == 2) {
        std::string sep = Eval(a[0]), s = Eval(a[1]);
        // An empty separator is refused. There is always at least one item: "a,,b" split at ","
        // gives "a", "", "b".
        if (sep.empty() || Unknown(s)) return false;
        size_t from = 0, k = 0;
        for (size_t hit; (hit = s.find(sep, from)) != std::string::npos; from = hit + sep.size())
            add(std::to_string(k++), s.substr(from, hit - from));
        add(std::to_string(k), s.substr(from));
        return true;
    }
    if (IsNameCall(expr, "array_reverse") && a.size() == 1) {
        phpdec::PhpArray items;
        if (!ArrayValue(a[0], items, depth + 1)) return false;
        // Values in reverse order, numbered again from 0.
        for (size_t i = items.size(); i-- > 0;) add(std::to_string(items.size() - 1 - i), items[i].second);
        return true;
    }
    if (IsNameCall(expr, "array_map") && a.size() == 2) {
        std::string function = Eval(a[0]);
        phpdec::PhpArray items;
        if (!ArrayValue(a[1], items, depth + 1)) return false;
        for (auto& item : items) {
            std::string mapped;
            // Every item must map through ApplyNamed, or the whole array is unknown. Keys are
            // kept.
            if (!ApplyNamed(function, item.second, mapped)) return false;
            add(item.first, mapped);
        }
        return true;
    }
    return false;
}

bool ApplyNamed(const std::string& function, const std::string& value, std::string& out) {
    std::string name;
    // The function name is compared in lower case, so "StrRev" works too.
    for (char c : function) name += static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (name == "chr") {
        long long n = 0;
        if (!phpsyn::IntegerValue(value, [](string_view, long long&) { return false; }, n)) return false;
        // The item must be plain integer text; only its low 8 bits become the byte.
        out.assign(1, static_cast<char>(n & 0xFF));
    } else if (name == "strrev") {
        out.assign(value.rbegin(), value.rend());
    } else if (name == "str_rot13") {
        out = value;
        str_rot13(out);
    } else if (name == "base64_decode") {
        out = Base64_Decode(value);
    } else if (name == "urldecode" || name == "rawurldecode") {
        out = value;
        urldecode(out);
    } else if (name == "trim") {
        out = std::string(Trim(value));
    } else {
        return false;
    }
    return true;
}

// A string argument or an array of strings.
bool StringsOf(string_view expr, std::vector<std::string>& out, bool& isArray) {
    phpdec::PhpArray items;
    // An array is tried first. Otherwise the single evaluated string is taken, and false means it
    // is unknown. isArray tells StrReplace whether replacements pair up by position.
    isArray = ArrayValue(expr, items);
    out.clear();
    if (isArray) {
        for (auto& item : items) out.push_back(item.second);
        return true;
    }
    out.push_back(Eval(expr));
    return !Unknown(out.back());
}

// Each branch appends the value of the element's head and sets rest to what still follows.
typedef void (*Branch)(string_view elem, std::string& out, string_view& rest);
// Declared ahead of use so Tilde can evaluate its operand with the same table.
Branch Dispatch(string_view elem);

// The element's text as written, with nothing left to walk.
void Itself(string_view elem, std::string& out, string_view& rest) {
    phpdec::AppendValue(out, elem);
    rest = string_view();
}

// Words that take "(" without being functions whose arguments the rendering should show.
bool IsLanguageWord(string_view name) {
    static const char* const kWords[] = {"array", "list", "if", "elseif", "while", "for", "foreach", "switch",
                                         "function", "fn", "return", "echo", "print", "isset", "empty",
                                         "unset", "new", "and", "or", "xor", "exit", "die", "match", "catch"};
    for (const char* w : kWords)
        if (name.size() == strlen(w) && StartsWithNoCase(name, w)) return true;
    return false;
}

// A call of a function recorded as only returning an expression: that expression, with each
// parameter replaced by its argument.
bool ReturningFunctionCall(string_view name, const Call& c, std::string& out) {
    std::string lower(name);
    for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    CXString definition;
    if (!mapPhpVarValue.Lookup(FunctionKey(lower).c_str(), definition)) return false;
    // A spent budget refuses the expansion, which bounds functions whose bodies call themselves.
    if (!phpdec::Charge(definition.size() + phpdec::kExpansionCost)) return false;
    size_t split = definition.find('\n');
    std::string body = definition.substr(split + 1);
    std::vector<string_view> params = phpsyn::SplitTopLevel(string_view(definition).substr(0, split), ",");
    std::vector<string_view> a = Args(c);
    for (size_t i = 0; i < params.size(); ++i) {
        string_view param = params[i];
        size_t dollar = param.find('$');
        if (dollar == string_view::npos) continue;
        param.remove_prefix(dollar);
        size_t end = 1;
        while (end < param.size() && phpsyn::IsIdentifierByte(param[end])) ++end;
        std::string arg = i < a.size() ? "(" + std::string(a[i]) + ")" : std::string("''");
        body = ReplaceAll(std::move(body), std::string(param.substr(0, end)), arg);
    }
    phpdec::AppendValue(out, Eval(body));
    return true;
}

// A call of a function the decoder does not evaluate: its arguments are, so layers nested in
// it (a checksum test around a packed payload, a wrapper call) still unfold.
bool OtherCall(string_view elem, std::string& out, string_view& rest) {
    size_t n = 0;
    while (n < elem.size() && (phpsyn::IsIdentifierByte(elem[n]) || elem[n] == '\\')) ++n;
    if (n == 0 || isdigit(static_cast<unsigned char>(elem[0])) || IsLanguageWord(elem.substr(0, n))) return false;
    size_t open = n;
    while (open < elem.size() && IsBlank(elem[open])) ++open;
    if (open >= elem.size() || elem[open] != '(') return false;
    Call c = SplitCall(elem);
    if (!c.closed) return false;
    if (ReturningFunctionCall(elem.substr(0, n), c, out)) {
        rest = c.rest;
        return true;
    }
    // Rendered as "name(v1,v2)": the name as written, each argument evaluated. A payload inside an
    // unknown wrapper is still decoded.
    std::string value(elem.substr(0, n));
    value += '(';
    std::vector<string_view> a = Args(c);
    for (size_t i = 0; i < a.size(); ++i) {
        if (i) value += ',';
        value += Eval(a[i]);
    }
    value += ')';
    phpdec::AppendValue(out, value);
    rest = c.rest;
    return true;
}

// The key of a constant in the map of values (variables' keys start with "$").
std::string ConstantKey(string_view name) { return "const " + std::string(name); }

bool IsIdentifier(string_view t) {
    return !t.empty() && !isdigit(static_cast<unsigned char>(t[0])) &&
           std::all_of(t.begin(), t.end(), [](char c) { return phpsyn::IsIdentifierByte(c); });
}

// A bare word: null and false are empty, true is "1", a defined constant its value.
bool ConstantValue(string_view word, std::string& value) {
    word = Trim(word);
    if (!IsIdentifier(word)) return false;
    // null, false and true are matched in any case; any other word needs an exact entry recorded
    // by define.
    if ((word.size() == 4 && StartsWithNoCase(word, "null")) || (word.size() == 5 && StartsWithNoCase(word, "false"))) {
        value.clear();
        return true;
    }
    if (word.size() == 4 && StartsWithNoCase(word, "true")) {
        value = "1";
        return true;
    }
    CXString stored;
    if (!mapPhpVarValue.Lookup(ConstantKey(word).c_str(), stored)) return false;
    value = stored;
    return true;
}

void Other(string_view elem, std::string& out, string_view& rest) {
    if (OtherCall(elem, out, rest)) return;
    // The first "." is taken as concatenation. For "FOO.'x'", FOO's value is appended and "'x'" is
    // left as rest.
    size_t dot = elem.find('.');
    std::string constant;
    if (ConstantValue(elem.substr(0, dot), constant)) {
        phpdec::AppendValue(out, constant);
        rest = dot == string_view::npos ? string_view() : elem.substr(dot + 1);
        return;
    }
    if (dot == string_view::npos) return Itself(elem, out, rest);
    // A head that is not a constant is evaluated on its own before the dot.
    phpdec::AppendValue(out, Eval(elem.substr(0, dot)));
    rest = elem.substr(dot + 1);
}

// str_replace(search, replace, subject): each search text (or each of an array, with the
// replacement of the same place, or "" past the end) replaced over the whole subject in turn.
void StrReplace(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    std::vector<string_view> a = Args(c);
    if (!c.hasParen || a.size() != 3) return Itself(elem, out, rest);
    std::vector<std::string> search, repl;
    bool searchArray = false, replArray = false;
    std::string subject = Eval(a[2]);
    bool known = StringsOf(a[0], search, searchArray) && StringsOf(a[1], repl, replArray) && !Unknown(subject);
    if (known) {
        for (size_t i = 0; i < search.size(); ++i) {
            // An array of replacements pairs up by index, with "" past its end; a single
            // replacement serves every search text.
            std::string with = replArray ? (i < repl.size() ? repl[i] : std::string()) : repl[0];
            subject = ReplaceAll(std::move(subject), search[i], with);
            if (phpdec::Exhausted()) break;
        }
    }
    phpdec::AppendValue(out, subject);
    rest = c.rest;
}

// strtr(subject, from, to) maps bytes; strtr(subject, array) replaces the array's keys.
void Strtr(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    std::vector<string_view> a = Args(c);
    if (!c.hasParen || (a.size() != 2 && a.size() != 3)) return Itself(elem, out, rest);
    std::string subject = Eval(a[0]);
    if (a.size() == 2) {
        phpdec::PhpArray pairs;
        if (!Unknown(subject) && ArrayValue(a[1], pairs)) subject = TranslateLongestFirst(subject, std::move(pairs));
    } else {
        std::string from = Eval(a[1]), to = Eval(a[2]);
        if (!Unknown(subject) && !Unknown(from) && !Unknown(to) && !from.empty()) {
            // from and to are cut to the shorter length; an empty from leaves the subject as it
            // is.
            size_t n = std::min(from.size(), to.size());
            subject = TranslatePairwise(std::move(subject), from.substr(0, n), to.substr(0, n));
        }
    }
    phpdec::AppendValue(out, subject);
    rest = c.rest;
}

// The integer value of an operand inside character-code arithmetic: a known variable holding
// a number, or ord() of a string.
bool IntegerOperand(string_view text, long long& v) {
    if (IsNameCall(text, "ord")) {
        Call c = SplitCall(text);
        std::string s = Eval(c.args);
        if (s.empty() || Unknown(s)) return false;
        v = static_cast<unsigned char>(s[0]);
        return true;
    }
    if (text.empty() || text[0] != '$') return false;
    std::string value = Eval(text);
    char* end = nullptr;
    v = strtoll(value.c_str(), &end, 10);
    return !value.empty() && end && *end == '\0';
}

void Chr(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen || c.args.empty() || !c.closed) return Itself(elem, out, rest);
    long long code = 0;
    // Integer arithmetic is tried first: "chr(0x41+1)" gives "B".
    if (phpsyn::IntegerValue(c.args, IntegerOperand, code)) {
        out += static_cast<char>(code & 0xFF);
        rest = c.rest;
        return;
    }
    // Otherwise the evaluated argument is used. Text starting with a digit goes through calc_chr;
    // anything else, such as an unknown variable, is appended as it is.
    std::string arg = Eval(c.args);
    if (!arg.empty() && isdigit(static_cast<unsigned char>(arg[0])))
        out += static_cast<char>(static_cast<unsigned>(calc_chr(arg)) & 0xFFu);
    else
        phpdec::AppendValue(out, arg);
    rest = c.rest;
}

// define('NAME', value) records the constant; the call itself renders as any other.
void Define(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    std::vector<string_view> a = Args(c);
    if (c.closed && a.size() >= 2) {
        std::string name = Eval(a[0]);
        // Recorded only when the evaluated name is an identifier. The value is evaluated at this
        // point, so later changes to its parts do not affect it.
        if (IsIdentifier(name)) mapPhpVarValue.SetAt(ConstantKey(name).c_str(), CXString(Eval(a[1])));
    }
    // The call is then rendered like any other unevaluated call, e.g. "define(NAME,value)".
    Other(elem, out, rest);
}

void Ord(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    long long code = 0;
    // IntegerOperand gets the text through the closing ")": "ord('A')" renders as "65".
    if (!c.closed || !IntegerOperand(elem.substr(0, c.argEnd + 1), code)) return Other(elem, out, rest);
    phpdec::AppendValue(out, std::to_string(code));
    rest = c.rest;
}

// A one-argument layer: fn's value of the evaluated argument, or name(argument) while the
// argument is unknown.
void Layer(const char* name, std::string (*fn)(const std::string&), string_view elem, std::string& out,
           string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::vector<string_view> a = Args(c);
    std::string arg = Eval(a.empty() ? string_view() : a[0]);
    std::string value = Unknown(arg) ? std::string() : fn(arg);
    if (Unknown(arg))
        phpdec::AppendValue(out, std::string(name) + "(" + arg + ")");
    else if (value.empty() && !arg.empty())  // not data of this layer: left as written
        phpdec::AppendValue(out, elem.substr(0, c.closed ? c.argEnd + 1 : elem.size()));
    else
        phpdec::AppendValue(out, value);
    rest = c.rest;
}

std::string InflateRaw(const std::string& s) { return Inflate(s, ZlibFraming::Raw, phpdec::kMaxValue); }
std::string InflateZlib(const std::string& s) { return Inflate(s, ZlibFraming::Zlib, phpdec::kMaxValue); }
std::string InflateGzip(const std::string& s) { return Inflate(s, ZlibFraming::Gzip, phpdec::kMaxValue); }
std::string Bzip2(const std::string& s) { return Bunzip2(s, phpdec::kMaxValue); }
// Text that is not hex is returned unchanged, so hex2bin of it shows the argument itself and not
// the call.
std::string HexBytes(const std::string& s) {
    std::string out;
    return HexToBytes(s, out) ? out : s;
}
std::string Lower(const std::string& s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
    return out;
}
std::string Upper(const std::string& s) {
    std::string out(s);
    for (char& ch : out) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    return out;
}

void GzInflate(string_view e, std::string& o, string_view& r) { Layer("gzinflate", InflateRaw, e, o, r); }
void GzUncompress(string_view e, std::string& o, string_view& r) { Layer("gzuncompress", InflateZlib, e, o, r); }
void GzDecode(string_view e, std::string& o, string_view& r) { Layer("gzdecode", InflateGzip, e, o, r); }
void BzDecompress(string_view e, std::string& o, string_view& r) { Layer("bzdecompress", Bzip2, e, o, r); }
void Hex2Bin(string_view e, std::string& o, string_view& r) { Layer("hex2bin", HexBytes, e, o, r); }
void StrToLower(string_view e, std::string& o, string_view& r) { Layer("strtolower", Lower, e, o, r); }
void StrToUpper(string_view e, std::string& o, string_view& r) { Layer("strtoupper", Upper, e, o, r); }

// pack('H*', hex) is hex2bin; other formats are left as written.
void Pack(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    std::vector<string_view> a = Args(c);
    std::string format = a.size() == 2 ? Eval(a[0]) : std::string();
    std::string bytes;
    // Only the format's first letter is checked, so "H", "H*" and "h*" all pass. Anything else
    // goes to Other.
    if (!c.closed || format.empty() || (format[0] != 'H' && format[0] != 'h') || !HexToBytes(Eval(a[1]), bytes))
        return Other(elem, out, rest);
    if (format[0] == 'h')  // low nibble first
        for (char& ch : bytes) ch = static_cast<char>((static_cast<unsigned char>(ch) >> 4) | (static_cast<unsigned char>(ch) << 4));
    phpdec::AppendValue(out, bytes);
    rest = c.rest;
}

// implode(glue, array), implode(array) and the old implode(array, glue); join is its alias.
void Implode(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    std::vector<string_view> a = Args(c);
    phpdec::PhpArray items;
    std::string glue;
    bool ok = c.closed && !a.empty() && a.size() <= 2;
    if (ok && a.size() == 1) {
        // One argument must be an array.
        ok = ArrayValue(a[0], items);
    } else if (ok) {
        // With two arguments, the second is tried as the array first (glue first), then the first
        // (the old order).
        if (ArrayValue(a[1], items)) glue = Eval(a[0]);
        else if (ArrayValue(a[0], items)) glue = Eval(a[1]);
        else ok = false;
    }
    // An unknown glue or array renders the call like any other.
    if (!ok || Unknown(glue)) return Other(elem, out, rest);
    std::string joined;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) phpdec::AppendValue(joined, glue);
        phpdec::AppendValue(joined, items[i].second);
    }
    phpdec::AppendValue(out, joined);
    rest = c.rest;
}

void Base64Decode(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::vector<string_view> a = Args(c);
    std::string arg = Eval(a.empty() ? string_view() : a[0]);
    // An unknown argument is appended as its text alone, without "base64_decode(".
    phpdec::AppendValue(out, Unknown(arg) ? arg : Base64_Decode(arg));
    rest = c.rest;
}

void Strrev(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::string arg = Eval(c.args);
    if (Unknown(arg)) {
        phpdec::AppendValue(out, "strrev(" + arg + ")");
    } else {
        phpdec::AppendValue(out, std::string(arg.rbegin(), arg.rend()));
    }
    rest = c.rest;
}

void StrRot13(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::string arg = Eval(c.args);
    // Applied to any text, including an unknown "$x", which has no letters changed in its "$".
    str_rot13(arg);
    phpdec::AppendValue(out, arg);
    rest = c.rest;
}

void UrlDecode(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::string arg = Eval(c.args);
    urldecode(arg);
    phpdec::AppendValue(out, arg);
    rest = c.rest;
}

// eval of a known text renders that text as code, so every layer of a packed payload is
// peeled until one is left that cannot be read statically.
void EvalCall(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::string code = Eval(c.args);
    // The rendering keeps "eval(...)" around the decoded code, so rules still see where it runs.
    if (!Unknown(code)) code = render_evaluated_code(code);
    phpdec::AppendValue(out, "eval(" + code + ")");
    rest = c.rest;
}

// True when a regular expression carries the "e" modifier: its replacement is run as code.
bool HasEvalModifier(const std::string& pattern) {
    string_view p = Trim(pattern);
    if (p.size() < 2) return false;
    char open = p[0];
    if (isalnum(static_cast<unsigned char>(open)) || open == '\\' || IsBlank(open)) return false;
    // The delimiter is the first byte, and a bracket delimiter closes with its partner. The
    // modifiers follow the last closing delimiter: "/x/e" has "e", "{x}ie" has "ie".
    char close = open == '(' ? ')' : open == '{' ? '}' : open == '[' ? ']' : open == '<' ? '>' : open;
    size_t end = p.rfind(close);
    if (end == 0 || end == string_view::npos) return false;
    return p.substr(end + 1).find('e') != string_view::npos;
}

void PregReplace(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    std::vector<string_view> a = Args(c);
    if (!c.closed || a.size() < 3) return Other(elem, out, rest);
    std::string pattern = Eval(a[0]);
    if (!HasEvalModifier(pattern)) return Other(elem, out, rest);
    std::string code = Eval(a[1]);
    // A ";" is appended so that a replacement such as "system($x)" reads as a statement, since
    // render_evaluated_code leaves code without ";" as it is.
    if (!Unknown(code)) code = render_evaluated_code(code + ";");
    phpdec::AppendValue(out, "preg_replace(" + pattern + ",eval(" + code + ")," + Eval(a[2]) + ")");
    rest = c.rest;
}

// assert( and create_function( keep a first "," of their argument between two evaluated parts.
void KeepFirstComma(const char* name, string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::string value = name;
    // Split at the first comma of the argument text, wherever it stands.
    // create_function('$a','return $a;') renders as "create_function($a,return $a;)", the form
    // calc_createfunction reads back.
    size_t comma = c.args.find(',');
    if (comma == string_view::npos) {
        value += Eval(c.args);
    } else {
        value += Eval(c.args.substr(0, comma));
        value += ',';
        value += Eval(c.args.substr(comma + 1));
    }
    value += ')';
    phpdec::AppendValue(out, value);
    rest = c.rest;
}

void Assert(string_view elem, std::string& out, string_view& rest) { KeepFirstComma("assert(", elem, out, rest); }

void CreateFunction(string_view elem, std::string& out, string_view& rest) {
    KeepFirstComma("create_function(", elem, out, rest);
}

void Quoted(string_view elem, std::string& out, string_view& rest, bool evaluate) {
    size_t close = phpsyn::ClosingQuote(elem);
    if (close == string_view::npos) {
        // With no closing quote and no second quote byte at all, the element stays as written.
        // Otherwise everything after the opening quote is taken.
        if (elem.find(elem[0], 1) == string_view::npos) return Itself(elem, out, rest);
        phpdec::AppendValue(out, elem.substr(1));
        rest = string_view();
        return;
    }
    string_view inner = elem.substr(1, close - 1);
    if (evaluate)
        phpdec::AppendValue(out, phpsyn::DoubleQuotedValue(inner, Eval));
    else
        phpdec::AppendValue(out, inner);
    rest = elem.substr(close + 1);
}

void SingleQuoted(string_view elem, std::string& out, string_view& rest) { Quoted(elem, out, rest, false); }
void DoubleQuoted(string_view elem, std::string& out, string_view& rest) { Quoted(elem, out, rest, true); }

// Where the variable reference at elem[0] == '$' ends: "$name", "$$name", "${expr}", then
// any "[index]" or "{offset}" directly behind.
size_t ReferenceEnd(string_view elem) {
    size_t i = 1;
    if (i < elem.size() && elem[i] == '{') {
        // A "${" that never closes gives npos, which Variable renders as written.
        size_t close = phpsyn::ClosingBracket(elem.substr(i));
        if (close == string_view::npos) return string_view::npos;
        i += close + 1;
    } else {
        while (i < elem.size() && elem[i] == '$') ++i;
        while (i < elem.size() && phpsyn::IsIdentifierByte(elem[i])) ++i;
    }
    while (i < elem.size() && (elem[i] == '[' || elem[i] == '{')) {
        size_t close = phpsyn::ClosingBracket(elem.substr(i));
        if (close == string_view::npos) break;
        i += close + 1;
    }
    return i;
}

// A string offset "$s[3]" of a known string whose index key is not itself known.
bool StringOffset(const std::string& key, std::string& value) {
    // Used when the full key "$s[2]" has no entry. The base must hold a known string that is not
    // an array, and the index must be a decimal integer. A negative index counts from the end:
    // "$s[-1]" of "abc" is "c". Out of range fails.
    if (key.empty() || key.back() != ']') return false;
    size_t open = key.rfind('[');
    if (open == std::string::npos) return false;
    CXString base;
    if (!mapPhpVarValue.Lookup(key.substr(0, open).c_str(), base) || phpdec::Arrays().count(key.substr(0, open)))
        return false;
    std::string index = key.substr(open + 1, key.size() - open - 2);
    char* end = nullptr;
    long long n = strtoll(index.c_str(), &end, 10);
    if (index.empty() || !end || *end != '\0') return false;
    if (n < 0) n += static_cast<long long>(base.size());
    if (n < 0 || static_cast<size_t>(n) >= base.size()) return false;
    value.assign(1, base[static_cast<size_t>(n)]);
    return true;
}

// Request data and the environment (not the session, which the application itself fills):
// their values come from outside, whatever the file assigns to them on some path, so reads
// keep their names.
bool IsSuperglobal(const std::string& key) {
    static const char* const kNames[] = {"$_GET", "$_POST", "$_REQUEST", "$_COOKIE", "$_SERVER",
                                         "$_FILES", "$_ENV", "$GLOBALS"};
    for (const char* name : kNames) {
        size_t n = strlen(name);
        // The name must end the key or be followed by "[": "$_GET[cmd]" matches, "$_GETX" does
        // not. "$GLOBALS" counts only on its own, so its items can still resolve through the map.
        if (key.compare(0, n, name) == 0 && (key.size() == n || key[n] == '[')) return strcmp(name, "$GLOBALS") != 0 || key.size() == n;
    }
    return false;
}

// "$c['x']" where $c holds only the name of another variable ("$c = $$b" with $b = '_POST'):
// the item of that variable, "$_POST['x']".
bool AliasedItem(string_view ref, std::string& value) {
    size_t open = 1;
    while (open < ref.size() && phpsyn::IsIdentifierByte(ref[open])) ++open;
    // Only a plain name followed by an index. The stored value must be "$" and identifier bytes
    // alone, at least two bytes.
    if (open == 1 || open >= ref.size() || ref[open] != '[') return false;
    CXString stored;
    if (!mapPhpVarValue.Lookup(std::string(ref.substr(0, open)).c_str(), stored) || stored.size() < 2 || stored[0] != '$')
        return false;
    for (size_t i = 1; i < stored.size(); ++i)
        if (!phpsyn::IsIdentifierByte(stored[i])) return false;
    value = stored;
    value += ref.substr(open);
    return true;
}

// A variable, or a call through one.
void Variable(string_view elem, std::string& out, string_view& rest) {
    size_t end = ReferenceEnd(elem);
    if (end == string_view::npos || end == 1) return Itself(elem, out, rest);
    string_view ref = elem.substr(0, end);
    std::string key;
    CXString stored;
    bool resolved = variable_key(ref, key);
    // A resolved key is looked up only when it is not request data and holds no zero byte, since
    // the lookup takes a C string.
    bool known = resolved && !IsSuperglobal(key) && key.find('\0') == std::string::npos &&
                 mapPhpVarValue.Lookup(key.c_str(), stored);
    if (!known && resolved && !IsSuperglobal(key)) {
        std::string derived;
        // Falls back to a byte of a known string, then to an item through an aliased variable.
        if (StringOffset(key, derived) || AliasedItem(ref, derived)) {
            stored = derived;
            known = true;
        }
    }
    phpdec::Charge(stored.size());
    string_view after = elem.substr(end);
    size_t paren = 0;
    while (paren < after.size() && IsBlank(after[paren])) ++paren;
    rest = string_view();
    if (paren < after.size() && after[paren] == '(') {
        string_view call = after.substr(paren);
        // A call through an unknown variable keeps the whole element.
        if (!known || Unknown(stored)) return Itself(elem, out, rest);
        // A stored create_function rendering is expanded with this call's argument text.
        if (stored.compare(0, 15, "create_function") == 0 && stored.find('(') != std::string::npos) {
            phpdec::AppendValue(out, calc_createfunction(stored, call));
            return;
        }
        // Otherwise the stored name and the call text behind it, including whatever follows it,
        // are evaluated together: "$f = 'strrev'" turns "$f('cba')" into "abc".
        std::string target(stored);
        target += call;
        phpdec::AppendValue(out, Eval(target));
        return;
    }
    // An unknown "$$a" or "${'a'}" renders as its resolved key when resolution worked; a plain
    // reference renders as written.
    bool indirect = ref.size() > 1 && (ref[1] == '$' || ref[1] == '{');
    if (known)
        phpdec::AppendValue(out, stored);
    else
        phpdec::AppendValue(out, resolved && indirect ? string_view(key) : ref);
    rest = after;
}

// "~'...'": the bytes of a string inverted.
void Tilde(string_view elem, std::string& out, string_view& rest) {
    string_view operand = Trim(elem.substr(1));
    // The operand must be a string, a variable or a parenthesis. Only its head is evaluated, and
    // its rest is handed back.
    if (operand.empty() || (operand[0] != '\'' && operand[0] != '"' && operand[0] != '$' && operand[0] != '('))
        return Other(elem, out, rest);
    std::string value;
    Dispatch(operand)(operand, value, rest);
    if (Unknown(value)) {
        // An unknown operand renders as "~$x"; otherwise each byte is inverted.
        phpdec::AppendValue(out, "~" + value);
        return;
    }
    for (char& ch : value) ch = static_cast<char>(~static_cast<unsigned char>(ch));
    phpdec::AppendValue(out, value);
}

// "(...)" around a string expression, as around an XOR of strings; a type cast is skipped.
void Parenthesized(string_view elem, std::string& out, string_view& rest) {
    size_t close = phpsyn::ClosingBracket(elem);
    if (close == string_view::npos) return Other(elem, out, rest);
    string_view inner = Trim(elem.substr(1, close - 1));
    static const char* const kCasts[] = {"string", "binary", "int", "integer", "bool", "boolean", "float", "double", "array", "object"};
    for (const char* cast : kCasts)
        if (inner.size() == strlen(cast) && StartsWithNoCase(inner, cast)) {
            // A cast is dropped and the text behind it is walked: "(string)$x" continues with
            // "$x".
            rest = elem.substr(close + 1);
            return;
        }
    // Only parentheses around a string, an inversion or a variable are evaluated here; others go
    // to Other.
    if (inner.empty() || (inner[0] != '\'' && inner[0] != '"' && inner[0] != '~' && inner[0] != '$'))
        return Other(elem, out, rest);
    phpdec::AppendValue(out, Eval(inner));
    rest = elem.substr(close + 1);
}

// Pairs a lower-case name with the branch that handles it.
struct NamedBranch {
    const char* name;
    Branch branch;
    bool callOnly;  // the name must be followed by "(" (a plain prefix would match longer names)
};

// Tested in this order; the first name that matches decides.
const NamedBranch kFunctions[] = {
    {"str_replace", StrReplace, false}, {"strtr", Strtr, false},         {"chr", Chr, false},
    {"base64_decode", Base64Decode, false}, {"strrev", Strrev, false},   {"str_rot13", StrRot13, false},
    {"urldecode", UrlDecode, false},    {"eval", EvalCall, false},       {"assert", Assert, false},
    {"create_function", CreateFunction, false},
    {"gzinflate", GzInflate, true},     {"gzuncompress", GzUncompress, true}, {"gzdecode", GzDecode, true},
    {"bzdecompress", BzDecompress, true}, {"define", Define, true},
    {"hex2bin", Hex2Bin, true},         {"pack", Pack, true},            {"implode", Implode, true},
    {"join", Implode, true},            {"preg_replace", PregReplace, true}, {"ord", Ord, true},
    {"strtolower", StrToLower, true},   {"strtoupper", StrToUpper, true},
};

Branch Dispatch(string_view elem) {
    // The table is searched in order before the first character is looked at. The first name that
    // matches picks the branch, either as a prefix or, when callOnly, as a call.
    for (const auto& f : kFunctions)
        if (f.callOnly ? IsNameCall(elem, f.name) : StartsWithNoCase(elem, f.name)) return f.branch;
    switch (elem[0]) {
    case '\'': return SingleQuoted;
    case '"': return DoubleQuoted;
    case '$': return Variable;
    case '~': return Tilde;
    case '(': return Parenthesized;
    default: return Other;
    }
}

string_view TrimElement(string_view t) {
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    while (!t.empty() && (IsBlank(t.front()) || t.front() == '.' || t.front() == '@')) t.remove_prefix(1);
    return t;
}

// An operand of a string XOR: a string, a variable, an inverted or parenthesised string, or a
// call of a known layer.
bool XorOperand(string_view part) {
    part = TrimElement(part);
    if (part.empty()) return false;
    // A quote, "$", "(" or "~" starts a possible string operand. Otherwise only a call of a name
    // in the table counts.
    if (strchr("'\"$(~", part[0])) return true;
    for (const auto& f : kFunctions)
        if (IsNameCall(part, f.name)) return true;
    return false;
}

// XorValue refuses digits-only values, so numeric "^" is left to integer arithmetic.
bool AllDigits(const std::string& v) {
    return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return isdigit(static_cast<unsigned char>(c)); });
}

// "cond ? a : b": each part evaluated, so a payload in either branch unfolds.
bool TernaryValue(string_view text, std::string& out) {
    if (text.find('?') == string_view::npos) return false;
    std::vector<string_view> q = phpsyn::SplitTopLevel(text, "?");
    // Exactly one top-level "?", not the start of "?>", and then exactly one top-level ":".
    if (q.size() != 2 || q[0].empty() || q[1].empty() || q[1][0] == '>') return false;
    std::vector<string_view> branches = phpsyn::SplitTopLevel(q[1], ":");
    if (branches.size() != 2 || branches[0].empty() || branches[1].empty()) return false;
    phpdec::Charge(text.size());
    // The rendering keeps "cond?a:b" with each part evaluated, whichever branch would run.
    out = Eval(q[0]);
    out += '?';
    out += Eval(branches[0]);
    out += ':';
    out += Eval(branches[1]);
    return true;
}

// Integer arithmetic of numbers and known numeric variables ("65-1") gives its value.
bool ArithmeticValue(string_view text, std::string& out) {
    if (text.find_first_of("+-*/%<>&|^") == string_view::npos) return false;
    // A text with bytes outside numbers and operators, and with no "$", is refused before parsing.
    // With a "$", IntegerOperand settles each variable: "0x41+1" gives "66".
    if (Trim(text).find_first_not_of("0123456789xXabcdefABCDEFoObB+-*/%<>&|^~() \t\r\n") != string_view::npos &&
        text.find('$') == string_view::npos)
        return false;
    long long v = 0;
    if (!phpsyn::IntegerValue(text, IntegerOperand, v)) return false;
    out = std::to_string(v);
    return true;
}

// "a" ^ "b" ^ ...: "^" binds less than ".", so the whole text splits at top-level "^" first.
// False when it holds no such XOR of known strings.
bool XorValue(string_view text, std::string& out) {
    // Every part must look like a string operand before any of them is evaluated. The values are
    // XORed left to right, each step as long as the shorter side.
    if (text.find('^') == string_view::npos) return false;
    std::vector<string_view> parts = phpsyn::SplitTopLevel(text, "^");
    phpdec::Charge(text.size());
    if (parts.size() < 2) return false;
    for (string_view part : parts)
        if (!XorOperand(part)) return false;
    std::string value;
    for (size_t i = 0; i < parts.size(); ++i) {
        std::string v = Eval(parts[i]);
        // An unknown or digits-only part makes the whole text fall back to the head-by-head walk.
        if (Unknown(v) || AllDigits(v)) return false;
        value = i == 0 ? v : XorStrings(value, v);
    }
    out = std::move(value);
    return true;
}

}  // namespace

CXString calc_element(string_view text) {
    phpdec::DepthGuard depth;
    std::string out;
    // Whole-text forms are tried first; walking head by head would split them at their first
    // operand.
    if (!depth.TooDeep() && text.size() < php_element_len &&
        (TernaryValue(text, out) || ArithmeticValue(text, out) || XorValue(text, out)))
        return CXString(std::move(out));
    // Each head's value is followed by the value of the rest; that tail is walked in a loop.
    while (!text.empty()) {
        // Past any limit, the remaining text is appended as written, and the element's value ends
        // there.
        if (text.size() >= php_element_len || depth.TooDeep() || phpdec::Exhausted() ||
            out.size() >= phpdec::kMaxValue) {
            phpdec::AppendValue(out, text);
            break;
        }
        // Each step is charged the remaining length plus kElementCost, so long chains of short
        // heads also spend the budget.
        phpdec::Charge(text.size() + phpdec::kElementCost);
        string_view elem = TrimElement(text);
        // A tail of only blanks, dots and "@" ends the walk.
        if (elem.empty()) break;
        string_view rest;
        Dispatch(elem)(elem, out, rest);
        text = rest;
    }
    return CXString(std::move(out));
}

CXString calc_createfunction(string_view value, string_view call) {
    // Bodies that call their own function again would otherwise expand without end.
    if (!phpdec::Charge(value.size() + call.size() + phpdec::kExpansionCost)) return CXString();
    // The call text loses its leading "(" and everything from its last ")" on, leaving the
    // argument text.
    if (!call.empty() && call.front() == '(') call.remove_prefix(1);
    size_t lastClose = call.rfind(')');
    if (lastClose != string_view::npos) call = call.substr(0, lastClose);

    size_t open = value.find('(');
    if (open == string_view::npos) return CXString();
    // The parameter runs from behind the value's "(" to its first ","; only this one parameter is
    // substituted. Parameter text of 4096 bytes or more gives an empty rendering.
    size_t comma = value.find(',', open + 1);
    if (comma == string_view::npos || comma - open - 1 >= 4096) return CXString();
    std::string param(value.substr(open + 1, comma - open - 1));

    int depth = 0;
    size_t bodyEnd = value.size();
    for (size_t i = open; i < value.size(); ++i) {
        if (value[i] == '(') {
            ++depth;
        } else if (value[i] == ')' && --depth == 0) {
            bodyEnd = i;
            break;
        }
    }
    // A ")" that closes before the comma leaves no body.
    if (bodyEnd < comma) return CXString();
    std::string body(value.substr(comma + 1, bodyEnd - comma - 1));
    // Only a parameter starting with "$" is replaced. The body then has the call's argument text
    // in its place.
    if (!param.empty() && param[0] == '$') body = ReplaceAll(std::move(body), param, std::string(call));

    // php_decode works on a zero-terminated, writable text.
    std::vector<char> text(body.begin(), body.end());
    // Two zero bytes follow the body: php_decode reads zero-terminated text.
    text.resize(body.size() + 2, '\0');
    char* pos = text.data();
    CXString rendering;
    phpdec::DepthGuard depth2;
    if (!depth2.TooDeep()) php_decode(pos, text.data() + body.size(), rendering);
    return rendering;
}

int calc_chr(string_view text) {
    bool hasOperator = false;
    for (char c : text) {
        bool digit = c >= '0' && c <= '9';
        // The zero byte is excluded because strchr would match the terminator of digital_oprator.
        bool op = c != '\0' && strchr(digital_oprator, c) != nullptr;
        if (!digit && !op) return 0;
        hasOperator = hasOperator || op;
    }
    // "65+1" is evaluated by Expression and gives 66. A bare number such as "65" goes through
    // str2dbl, and its result becomes the int. Any other byte gives 0.
    if (hasOperator) return Expression(std::string(text)).eval();
    return Expression::str2dbl(std::string(text));
}

CXString render_evaluated_code(string_view code) {
    phpdec::DepthGuard depth;
    string_view t = Trim(code);
    // Code starting with "?>" is template text whose PHP sits in "<?php" blocks.
    bool isTemplate = t.compare(0, 2, php_end_flag) == 0;
    // Code with no ";" that is not a template, and anything past the limits, comes back unchanged.
    if (depth.TooDeep() || phpdec::Exhausted() || t.empty() || (!isTemplate && t.find(';') == string_view::npos))
        return CXString(std::string(code));
    // php_decode works on a zero-terminated, writable text.
    std::vector<char> text(t.begin(), t.end());
    text.resize(t.size() + 2, '\0');
    const char* end = text.data() + t.size();
    CXString rendering;
    if (!isTemplate) {
        char* pos = text.data();
        php_decode(pos, end, rendering);
    } else {
        auto nextTag = [&](const char* from) {
            return from < end ? const_cast<char*>(FindPhpOpenTag(from, static_cast<size_t>(end - from))) : nullptr;
        };
        // Each open tag found gets "<?php" CR LF in the rendering. The cursor skips the 5 bytes of
        // the tag, and php_decode renders its block. The loop stops at the end of the text or when
        // the budget is spent.
        for (char* pos = nextTag(text.data()); pos && *pos && pos < end; pos = nextTag(pos)) {
            rendering += php_beg_flag;
            rendering += "\r\n";
            pos += 5;
            php_decode(pos, end, rendering);
            if (phpdec::Exhausted() || !*pos) break;
        }
    }
    // When nothing rendered, the code is returned as it came.
    if (rendering.empty()) return CXString(std::string(code));
    return rendering;
}

bool variable_key(string_view ref, std::string& key) {
    phpdec::DepthGuard depth;
    ref = Trim(ref);
    if (ref.size() < 2 || ref[0] != '$' || depth.TooDeep()) return false;
    size_t i = 1;
    // "${expr}": the name is the value of expr, and it must be known and non-empty.
    if (ref[1] == '{') {
        size_t close = phpsyn::ClosingBracket(ref.substr(1));
        if (close == string_view::npos) return false;
        std::string name = Eval(ref.substr(2, close - 1));
        if (name.empty() || Unknown(name)) return false;
        key = "$" + name;
        i = close + 2;
    } else if (ref[1] == '$') {
        size_t nameEnd = 1;
        while (nameEnd < ref.size() && ref[nameEnd] == '$') ++nameEnd;
        while (nameEnd < ref.size() && phpsyn::IsIdentifierByte(ref[nameEnd])) ++nameEnd;
        std::string inner;
        CXString name;
        // "$$a": the inner reference's key is resolved, and the value stored under it gives the
        // name. With $b = 'x', "$$b['k']" gives key "$x[k]".
        if (!variable_key(ref.substr(1, nameEnd - 1), inner) || !mapPhpVarValue.Lookup(inner.c_str(), name) ||
            name.empty() || Unknown(name))
            return false;
        key = "$" + name;
        i = nameEnd;
    } else {
        while (i < ref.size() && phpsyn::IsIdentifierByte(ref[i])) ++i;
        if (i == 1) return false;
        key.assign(ref.substr(0, i));
    }
    while (i < ref.size() && (ref[i] == '[' || ref[i] == '{')) {
        size_t close = phpsyn::ClosingBracket(ref.substr(i));
        if (close == string_view::npos) return false;
        string_view inside = Trim(ref.substr(i + 1, close - 1));
        // Each index is evaluated; "[]" gives "[]". An unknown index fails the whole key.
        std::string index = inside.empty() ? std::string() : std::string(Eval(inside));
        if (Unknown(index)) return false;
        key += "[" + index + "]";
        i += close + 1;
    }
    // The reference must be consumed entirely, so "$a + 1" is not a key.
    return i == ref.size();
}

// The entry point for other files, starting at nesting depth 0.
bool array_value(string_view expression, phpdec::PhpArray& items) { return ArrayValue(expression, items); }
