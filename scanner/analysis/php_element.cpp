// The expression level of the deobfuscator: the value of one element, dispatched on the
// function name it starts with (case-insensitive prefix) or on its first character.
// A value is built left to right: the head's value, then the value of the rest behind it.
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/expression.h"
#include "analysis/php_codecs.h"
#include "analysis/php_decoder.h"

namespace {

using std::string_view;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

string_view Trim(string_view t) {
    while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    return t;
}

bool StartsWithNoCase(string_view text, string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool StartsWithDollar(string_view v) { return !v.empty() && v.front() == '$'; }

std::string Eval(string_view text) { return calc_element(text); }

// The parts of "name(args)rest": args run from behind the first "(" (leading blanks skipped)
// to the ")" closing it, nesting counted and quotes ignored, or to the end of the element.
struct Call {
    bool hasParen = false;
    bool closed = false;
    size_t open = 0;       // index of the "("
    size_t argBegin = 0;
    size_t argEnd = 0;     // index of the closing ")" or the element's size
    string_view args;      // trailing blanks dropped
    string_view rest;      // behind the closing ")"; empty without one
};

Call SplitCall(string_view elem) {
    Call c;
    c.open = elem.find('(');
    if (c.open == string_view::npos) return c;
    c.hasParen = true;
    c.argBegin = c.open + 1;
    while (c.argBegin < elem.size() && IsBlank(elem[c.argBegin])) ++c.argBegin;
    int depth = 0;
    c.argEnd = elem.size();
    for (size_t i = c.open; i < elem.size(); ++i) {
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
    c.args = elem.substr(c.argBegin, end > c.argBegin ? end - c.argBegin : 0);
    if (c.closed) c.rest = elem.substr(c.argEnd + 1);
    return c;
}

// The three comma-separated arguments of str_replace and strtr: split at the first "," behind
// the "(" and the next one; false when either is missing.
bool ThreeArgs(string_view elem, const Call& c, string_view parts[3], size_t* secondComma = nullptr) {
    size_t c1 = elem.find(',', c.open + 1);
    if (c1 == string_view::npos) return false;
    size_t c2 = elem.find(',', c1 + 1);
    if (c2 == string_view::npos) return false;
    size_t a1 = c.argBegin < c1 ? c.argBegin : c1;
    parts[0] = Trim(elem.substr(a1, c1 - a1));
    parts[1] = Trim(elem.substr(c1 + 1, c2 - c1 - 1));
    parts[2] = c2 + 1 < c.argEnd ? Trim(elem.substr(c2 + 1, c.argEnd - c2 - 1)) : string_view();
    if (secondComma) *secondComma = c2;
    return true;
}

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
    unsigned char map[256];
    for (int i = 0; i < 256; ++i) map[i] = static_cast<unsigned char>(i);
    for (size_t i = 0; i < from.size(); ++i)
        for (unsigned char& m : map)
            if (m == static_cast<unsigned char>(from[i])) m = static_cast<unsigned char>(to[i]);
    for (char& ch : subject) ch = static_cast<char>(map[static_cast<unsigned char>(ch)]);
    return subject;
}

// Each branch appends the value of the element's head and sets rest to what still follows.
typedef void (*Branch)(string_view elem, std::string& out, string_view& rest);

void Itself(string_view elem, std::string& out, string_view& rest) {
    phpdec::AppendValue(out, elem);
    rest = string_view();
}

void StrReplace(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    string_view a[3];
    size_t c2 = 0;
    if (!c.hasParen || !ThreeArgs(elem, c, a, &c2) || elem.find(',', c2 + 1) != string_view::npos)
        return Itself(elem, out, rest);
    std::string search = Eval(a[0]), repl = Eval(a[1]), subject = Eval(a[2]);
    if (!StartsWithDollar(subject) && !StartsWithDollar(search) && !StartsWithDollar(repl))
        subject = ReplaceAll(std::move(subject), search, repl);
    phpdec::AppendValue(out, subject);
    rest = c.rest;
}

void Strtr(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    string_view a[3];
    if (!c.hasParen || !ThreeArgs(elem, c, a)) return Itself(elem, out, rest);
    std::string subject = Eval(a[0]), from = Eval(a[1]), to = Eval(a[2]);
    if (!StartsWithDollar(subject) && !StartsWithDollar(from) && !StartsWithDollar(to) &&
        from.size() == to.size() && !from.empty())
        subject = TranslatePairwise(std::move(subject), from, to);
    phpdec::AppendValue(out, subject);
    rest = c.rest;
}

void Chr(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen || c.args.empty() || !c.closed) return Itself(elem, out, rest);
    std::string arg = Eval(c.args);
    if (!arg.empty() && isdigit(static_cast<unsigned char>(arg[0])))
        out += static_cast<char>(static_cast<unsigned>(calc_chr(arg)) & 0xFFu);
    else
        phpdec::AppendValue(out, arg);
    rest = c.rest;
}

void Base64Decode(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::string arg = Eval(c.args);
    phpdec::AppendValue(out, StartsWithDollar(arg) ? arg : Base64_Decode(arg));
    rest = c.rest;
}

void Strrev(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::string arg = Eval(c.args);
    if (StartsWithDollar(arg)) {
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

void EvalCall(string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    phpdec::AppendValue(out, "eval(" + Eval(c.args) + ")");
    rest = c.rest;
}

// assert( and create_function( keep a first "," of their argument between two evaluated parts.
void KeepFirstComma(const char* name, string_view elem, std::string& out, string_view& rest) {
    Call c = SplitCall(elem);
    if (!c.hasParen) return Itself(elem, out, rest);
    std::string value = name;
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

// The first quote character not preceded by a backslash, searching from index 1.
size_t ClosingQuote(string_view elem, char quote) {
    for (size_t i = 1; i < elem.size(); ++i)
        if (elem[i] == quote && elem[i - 1] != '\\') return i;
    return string_view::npos;
}

void Quoted(string_view elem, std::string& out, string_view& rest, bool evaluate) {
    char quote = elem[0];
    if (elem.find(quote, 1) == string_view::npos) return Itself(elem, out, rest);
    size_t close = ClosingQuote(elem, quote);
    if (close == string_view::npos) {
        phpdec::AppendValue(out, elem.substr(1));
        rest = string_view();
        return;
    }
    string_view inner = elem.substr(1, close - 1);
    if (evaluate)
        phpdec::AppendValue(out, Eval(inner));
    else
        phpdec::AppendValue(out, inner);
    rest = elem.substr(close + 1);
}

void SingleQuoted(string_view elem, std::string& out, string_view& rest) { Quoted(elem, out, rest, false); }
void DoubleQuoted(string_view elem, std::string& out, string_view& rest) { Quoted(elem, out, rest, true); }

// A variable, or a call through one: the name runs to a blank, tab, ".", "(" or "{".
void Variable(string_view elem, std::string& out, string_view& rest) {
    size_t end = elem.find_first_of(" \t.({");
    string_view name = elem.substr(0, end);
    std::string key(name);
    CXString stored;
    bool known = mapPhpVarValue.Lookup(key.c_str(), stored) && key.find('\0') == std::string::npos;
    phpdec::Charge(stored.size());
    rest = string_view();
    if (end != string_view::npos && elem[end] == '(') {
        string_view call = elem.substr(end);
        if (!known || StartsWithDollar(stored)) return Itself(elem, out, rest);
        if (stored.compare(0, 15, "create_function") == 0 && stored.find('(') != std::string::npos) {
            phpdec::AppendValue(out, calc_createfunction(stored, call));
            return;
        }
        std::string target(stored);
        target += call;
        phpdec::AppendValue(out, Eval(target));
        return;
    }
    phpdec::AppendValue(out, known ? string_view(stored) : name);
    if (end != string_view::npos) rest = elem.substr(end + 1);
}

void Other(string_view elem, std::string& out, string_view& rest) {
    size_t dot = elem.find('.');
    if (dot == string_view::npos) return Itself(elem, out, rest);
    phpdec::AppendValue(out, Eval(elem.substr(0, dot)));
    rest = elem.substr(dot + 1);
}

struct NamedBranch {
    const char* name;
    Branch branch;
};

// Tested in this order; the first prefix that matches decides.
const NamedBranch kFunctions[] = {
    {"str_replace", StrReplace}, {"strtr", Strtr},         {"chr", Chr},
    {"base64_decode", Base64Decode}, {"strrev", Strrev},   {"str_rot13", StrRot13},
    {"urldecode", UrlDecode},    {"eval", EvalCall},       {"assert", Assert},
    {"create_function", CreateFunction},
};

Branch Dispatch(string_view elem) {
    for (const auto& f : kFunctions)
        if (StartsWithNoCase(elem, f.name)) return f.branch;
    switch (elem[0]) {
    case '\'': return SingleQuoted;
    case '"': return DoubleQuoted;
    case '$': return Variable;
    default: return Other;
    }
}

string_view TrimElement(string_view t) {
    while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
    while (!t.empty() && (IsBlank(t.front()) || t.front() == '.' || t.front() == '@')) t.remove_prefix(1);
    return t;
}

}  // namespace

CXString calc_element(string_view text) {
    phpdec::DepthGuard depth;
    std::string out;
    // Each head's value is followed by the value of the rest; that tail is walked in a loop.
    while (!text.empty()) {
        if (text.size() >= php_element_len || depth.TooDeep() || phpdec::Exhausted() ||
            out.size() >= phpdec::kMaxValue) {
            phpdec::AppendValue(out, text);
            break;
        }
        phpdec::Charge(text.size() + phpdec::kElementCost);
        string_view elem = TrimElement(text);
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
    if (!call.empty() && call.front() == '(') call.remove_prefix(1);
    size_t lastClose = call.rfind(')');
    if (lastClose != string_view::npos) call = call.substr(0, lastClose);

    size_t open = value.find('(');
    if (open == string_view::npos) return CXString();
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
    if (bodyEnd < comma) return CXString();
    std::string body(value.substr(comma + 1, bodyEnd - comma - 1));
    if (!param.empty() && param[0] == '$') body = ReplaceAll(std::move(body), param, std::string(call));

    // php_decode works on a zero-terminated, writable text.
    std::vector<char> text(body.begin(), body.end());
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
        bool op = c != '\0' && strchr(digital_oprator, c) != nullptr;
        if (!digit && !op) return 0;
        hasOperator = hasOperator || op;
    }
    if (hasOperator) return Expression(std::string(text)).eval();
    return Expression::str2dbl(std::string(text));
}
