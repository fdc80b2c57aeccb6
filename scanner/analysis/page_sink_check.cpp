// The request-to-sink check for server pages. The server code of a page (scriptlets, script
// blocks that run at the server, the body of a handler) is cut into tokens by one of two small
// lexers, one for the C-like languages (Java, C#, JScript) and one for the Basic dialects, and
// into statements; the statements are read once from top to bottom, after each function of the
// page has been read once per parameter to learn whether that parameter reaches a sink or comes
// back in the function's result. An assignment marks its
// target as carrying request data or clears it; every statement is checked against the sinks.
// The reading errs towards silence: a value passed through a function not known to hand it
// back, or through a test such as equals or length, no longer counts as request data, and an
// object's method only counts as a sink when the object is known (a Runtime, a script engine, a
// WScript.Shell, a ProcessStartInfo).
#include "analysis/page_sink_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

namespace {

constexpr size_t kStatementTextLimit = 200;
// Bounds on one page's reading, whatever its shape: tokens looked at while judging values (a
// few dozen times a megabyte of code), and calls of the page's functions nested in one value.
constexpr size_t kWorkLimit = size_t(1) << 23;
constexpr int kNestingLimit = 32;
// Tokens of server code read per language of a page (a megabyte of dense code holds a few
// hundred thousand); what lies beyond is not judged.
constexpr size_t kTokenLimit = 262144;

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == prefix;
}

bool IsBasic(PageLanguage l) { return l == PageLanguage::VbScript || l == PageLanguage::VbNet; }

// ---------------------------------------------------------------------------------------------
// Tokens

enum class Tk { Ident, Str, Num, Op, End };

struct Token {
    Tk kind;
    std::string text;  // as written; for strings the value between the quotes
    std::string key;   // lower case: names are compared without case
    size_t begin;      // byte range in the code
    size_t end;
};

bool IdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }
bool IdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

class Lexer {
public:
    Lexer(std::string_view code, bool basic) : m_s(code), m_basic(basic) {}

    std::vector<Token> Run() {
        while (m_i < m_s.size() && m_out.size() < kTokenLimit) {
            char c = m_s[m_i];
            if (c == '\n') {
                if (m_basic && !Continued()) Push(Tk::End, "\n", m_i, m_i + 1);
                ++m_i;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++m_i;
            } else if (m_basic ? BasicComment() : CComment()) {
            } else if (c == '"' || (!m_basic && c == '\'')) {
                String(c);
            } else if (!m_basic && c == '@' && Next(1) == '"') {
                VerbatimString();
            } else if (IdentStart(c)) {
                Identifier();
            } else if (std::isdigit(static_cast<unsigned char>(c))) {
                size_t b = m_i;
                while (m_i < m_s.size() && (std::isalnum(static_cast<unsigned char>(m_s[m_i])) || m_s[m_i] == '.')) ++m_i;
                Push(Tk::Num, m_s.substr(b, m_i - b), b, m_i);
            } else {
                Operator();
            }
        }
        return std::move(m_out);
    }

private:
    char Next(size_t ahead) const { return m_i + ahead < m_s.size() ? m_s[m_i + ahead] : '\0'; }

    void Push(Tk kind, std::string_view text, size_t b, size_t e) {
        Token t{kind, std::string(text), Lower(text), b, e};
        m_out.push_back(std::move(t));
    }

    // A Basic line ending in " _" goes on.
    bool Continued() const {
        size_t j = m_i;
        while (j > 0 && (m_s[j - 1] == '\r' || m_s[j - 1] == ' ' || m_s[j - 1] == '\t')) --j;
        return j > 0 && m_s[j - 1] == '_' && (j < 2 || !IdentChar(m_s[j - 2]));
    }

    bool BasicComment() {
        bool rem = StartsWithNoCase(m_s.substr(m_i), "rem") && (m_i + 3 >= m_s.size() || !IdentChar(m_s[m_i + 3])) &&
                   (m_i == 0 || !IdentChar(m_s[m_i - 1]));
        if (m_s[m_i] != '\'' && !rem) return false;
        while (m_i < m_s.size() && m_s[m_i] != '\n') ++m_i;
        return true;
    }

    bool CComment() {
        if (m_s[m_i] != '/') return false;
        if (Next(1) == '/') {
            while (m_i < m_s.size() && m_s[m_i] != '\n') ++m_i;
            return true;
        }
        if (Next(1) != '*') return false;
        size_t close = m_s.find("*/", m_i + 2);
        m_i = close == std::string_view::npos ? m_s.size() : close + 2;
        return true;
    }

    void String(char quote) {
        size_t b = m_i++;
        std::string value;
        while (m_i < m_s.size()) {
            char c = m_s[m_i];
            if (m_basic && c == '"' && Next(1) == '"') {
                value += '"';
                m_i += 2;
            } else if (c == quote) {
                ++m_i;
                break;
            } else if (!m_basic && c == '\\' && m_i + 1 < m_s.size()) {
                value += m_s[m_i + 1];
                m_i += 2;
            } else if (c == '\n') {
                break;  // an unclosed literal ends with its line
            } else {
                value += c;
                ++m_i;
            }
        }
        Push(Tk::Str, value, b, m_i);
    }

    void VerbatimString() {
        size_t b = m_i;
        m_i += 2;
        std::string value;
        while (m_i < m_s.size()) {
            if (m_s[m_i] == '"' && Next(1) == '"') {
                value += '"';
                m_i += 2;
            } else if (m_s[m_i] == '"') {
                ++m_i;
                break;
            } else {
                value += m_s[m_i++];
            }
        }
        Push(Tk::Str, value, b, m_i);
    }

    void Identifier() {
        size_t b = m_i;
        while (m_i < m_s.size() && IdentChar(m_s[m_i])) ++m_i;
        Push(Tk::Ident, m_s.substr(b, m_i - b), b, m_i);
        // A one-line If or Else holds a statement of its own after the keyword.
        if (m_basic && (m_out.back().key == "then" || m_out.back().key == "else")) Push(Tk::End, "", m_i, m_i);
    }

    void Operator() {
        static const char* const kPairs[] = {"==", "!=", "<=", ">=", "+=", "&=", "=>", "&&", "||", "<>", "::", "->"};
        size_t b = m_i;
        for (const char* pair : kPairs) {
            if (m_s[m_i] == pair[0] && Next(1) == pair[1]) {
                m_i += 2;
                Push(Tk::Op, m_s.substr(b, 2), b, m_i);
                return;
            }
        }
        ++m_i;
        if (m_basic && m_s[b] == ':') {
            Push(Tk::End, ":", b, m_i);
            return;
        }
        Push(Tk::Op, m_s.substr(b, 1), b, m_i);
    }

    std::string_view m_s;
    bool m_basic;
    size_t m_i = 0;
    std::vector<Token> m_out;
};

bool IsOp(const Token& t, std::string_view op) { return t.kind == Tk::Op && t.text == op; }
bool IsName(const Token& t, std::string_view lowerName) { return t.kind == Tk::Ident && t.key == lowerName; }

template <size_t N>
bool IsOneOf(const Token& t, const char* const (&names)[N]) {
    if (t.kind != Tk::Ident) return false;
    return std::any_of(std::begin(names), std::end(names), [&](const char* n) { return t.key == n; });
}

// ---------------------------------------------------------------------------------------------
// Statements

struct Range {
    size_t b;
    size_t e;
};

// The C-like languages end a statement at ";" and at the braces of blocks; the braces of an
// initializer (after "=", ",", "(", "[]" or "new Type") stay inside their statement.
std::vector<Range> CStatements(const std::vector<Token>& t) {
    std::vector<Range> out;
    size_t start = 0;
    int parens = 0;
    int initializers = 0;
    auto cut = [&](size_t i) {
        if (i > start) out.push_back({start, i});
        start = i + 1;
    };
    for (size_t i = 0; i < t.size(); ++i) {
        const Token& tok = t[i];
        if (IsOp(tok, "(") || IsOp(tok, "[")) ++parens;
        if ((IsOp(tok, ")") || IsOp(tok, "]")) && parens > 0) --parens;
        if (parens > 0) continue;
        if (IsOp(tok, ";")) {
            initializers = 0;
            cut(i);
        } else if (IsOp(tok, "{")) {
            bool init = i > start && (IsOp(t[i - 1], "=") || IsOp(t[i - 1], ",") || IsOp(t[i - 1], "]") ||
                                      IsName(t[i - 1], "return") ||
                                      std::any_of(t.begin() + start, t.begin() + i, [](const Token& x) { return IsName(x, "new"); }));
            if (init || initializers > 0) {
                ++initializers;
            } else {
                cut(i);
            }
        } else if (IsOp(tok, "}")) {
            if (initializers > 0) {
                --initializers;
            } else {
                cut(i);
            }
        }
    }
    cut(t.size());
    return out;
}

std::vector<Range> BasicStatements(const std::vector<Token>& t) {
    std::vector<Range> out;
    size_t start = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && t[i].kind != Tk::End) continue;
        if (i > start) out.push_back({start, i});
        start = i + 1;
    }
    return out;
}

// For each "(" , "[" and "{": the index of its partner, or the end of the tokens.
std::vector<size_t> MatchBrackets(const std::vector<Token>& t) {
    std::vector<size_t> close(t.size(), t.size());
    std::vector<size_t> open;
    for (size_t i = 0; i < t.size(); ++i) {
        if (IsOp(t[i], "(") || IsOp(t[i], "[") || IsOp(t[i], "{")) {
            open.push_back(i);
        } else if ((IsOp(t[i], ")") || IsOp(t[i], "]") || IsOp(t[i], "}")) && !open.empty()) {
            close[open.back()] = i;
            open.pop_back();
        }
    }
    return close;
}

// ---------------------------------------------------------------------------------------------
// Names

// Calls that hand their argument back, changed but still the sender's: decoders, trimming,
// conversions, readers around a stream.
const char* const kPassThrough[] = {
    "decode", "decodebuffer", "getbytes", "tostring", "trim", "substring", "replace", "replaceall", "tolowercase",
    "touppercase", "split", "concat", "valueof", "format", "readline", "readtoend", "readallbytes", "join", "strip",
    "tochararray", "getvalue", "frombase64string", "getstring", "urldecode", "htmldecode", "toupper", "tolower",
    "ltrim", "rtrim", "cstr", "lcase", "ucase", "mid", "left", "right", "unescape", "strreverse", "string",
    "stringbuilder", "inputstreamreader", "bufferedreader", "datainputstream", "bytearrayinputstream",
    "streamreader", "memorystream", "get", "getparameter", "item", "append"};

// Members whose value is a test or a measure of the request data, not the data.
const char* const kEnding[] = {"equals", "equalsignorecase", "length", "isempty", "contains", "startswith",
                               "endswith", "indexof", "lastindexof", "matches", "size", "count", "hashcode",
                               "compareto", "exists", "haskeys", "gettype", "containskey", "isnullorempty"};

// Java request accessors; the stream readers only on the request itself.
const char* const kJavaRequestGetters[] = {"getparameter", "getparametervalues", "getparametermap", "getheader",
                                           "getheaders", "getquerystring", "getcookies", "getpart"};
const char* const kJavaRequestStreams[] = {"getinputstream", "getreader"};

// Members of the ASP and ASP.NET Request object that carry what the client sent.
const char* const kAspRequestMembers[] = {"form", "querystring", "params", "item", "headers", "cookies",
                                          "inputstream", "binaryread", "unvalidated"};

const char* const kScriptEngineGetters[] = {"getenginebyname", "getenginebyextension", "getenginebymimetype"};

// ---------------------------------------------------------------------------------------------
// The reading

class Reader {
public:
    Reader(PageLanguage language, std::string_view code)
        : m_lang(language), m_code(code), m_t(Lexer(code, IsBasic(language)).Run()), m_close(MatchBrackets(m_t)) {}

    std::optional<RequestSinkFinding> Run() {
        m_statements = IsBasic(m_lang) ? BasicStatements(m_t) : CStatements(m_t);
        FindFunctions();
        // Twice, so that a function may use one defined after it.
        for (int round = 0; round < 2; ++round)
            for (auto& [name, f] : m_functions) Summarize(f);
        return ReadRange(0, m_t.size(), std::string()).finding;
    }

private:
    // A function of the page's own code: what each parameter becomes inside it.
    struct Function {
        std::string name;
        std::vector<std::string> params;
        size_t bodyB = 0;
        size_t bodyE = 0;
        std::vector<std::string> sinks;  // per parameter: the sink it reaches, or empty
        std::vector<bool> returns;       // per parameter: whether the result carries it
    };

    struct Reading {
        std::optional<RequestSinkFinding> finding;
        bool returnsRequestData = false;
    };

    // The statements inside [b, e) in order; function is the name a Basic function returns
    // its value through.
    Reading ReadRange(size_t b, size_t e, const std::string& function) {
        Reading out;
        auto first = std::lower_bound(m_statements.begin(), m_statements.end(), b,
                                      [](const Range& r, size_t at) { return r.b < at; });
        for (auto it = first; it != m_statements.end() && it->b < e; ++it) {
            const Range& r = *it;
            if (r.e > e) continue;
            m_work += r.e - r.b;
            if (m_work > kWorkLimit) break;  // a page built to be slow is left unjudged
            if (std::optional<std::string> sink = SinkIn(r)) {
                out.finding = RequestSinkFinding{*sink, StatementText(r)};
                return out;
            }
            if (ReturnsRequestData(r, function)) out.returnsRequestData = true;
            Assign(r);
        }
        return out;
    }

    bool ReturnsRequestData(const Range& r, const std::string& function) {
        if (r.b >= r.e) return false;
        if (IsName(m_t[r.b], "return")) return Tainted(r.b + 1, r.e);
        if (!IsBasic(m_lang) || function.empty()) return false;
        std::optional<std::pair<size_t, size_t>> a = AssignmentOf(r);
        if (!a) return false;
        std::optional<size_t> target = TargetOf(a->second, a->first);
        return target && Name(m_t[*target]) == function && Tainted(a->first + 1, r.e);
    }

    // Each parameter alone marked as request data, the body read with what the page knows.
    void Summarize(Function& f) {
        f.sinks.assign(f.params.size(), std::string());
        f.returns.assign(f.params.size(), false);
        for (size_t i = 0; i < f.params.size(); ++i) {
            auto saved = std::make_tuple(m_tainted, m_runtimes, m_engines, m_builders, m_startInfos, m_shells);
            m_tainted = {f.params[i]};
            Reading r = ReadRange(f.bodyB, f.bodyE, f.name);
            std::tie(m_tainted, m_runtimes, m_engines, m_builders, m_startInfos, m_shells) = saved;
            if (r.finding) f.sinks[i] = r.finding->sink;
            f.returns[i] = r.returnsRequestData;
        }
    }

    void FindFunctions() {
        for (size_t k = 0; k < m_statements.size(); ++k) {
            std::optional<Function> f = IsBasic(m_lang) ? BasicFunctionAt(k) : CFunctionAt(m_statements[k]);
            if (f && !m_functions.count(f->name)) m_functions.emplace(f->name, std::move(*f));
        }
    }

    // "Type name(Type a, Type b) [throws X] {" or "function name(a, b) {": the statement was cut
    // at the brace that opens the body.
    std::optional<Function> CFunctionAt(const Range& r) const {
        static const char* const kNotFunctions[] = {"if", "for", "while", "switch", "catch", "synchronized", "using",
                                                    "foreach", "lock", "new", "return", "else", "do", "try", "function"};
        if (r.e >= m_t.size() || !IsOp(m_t[r.e], "{") || r.e < r.b + 3) return std::nullopt;
        size_t close = r.e - 1;
        while (close > r.b && !IsOp(m_t[close], ")")) {
            if (m_t[close].kind != Tk::Ident && !IsOp(m_t[close], ",") && !IsOp(m_t[close], ".")) return std::nullopt;
            --close;
        }
        size_t open = close;
        while (open > r.b && m_close[open] != close) --open;
        if (open <= r.b || !IsOp(m_t[open], "(") || m_close[open] != close) return std::nullopt;
        const Token& name = m_t[open - 1];
        if (name.kind != Tk::Ident || IsOneOf(name, kNotFunctions) || open - 1 == r.b) return std::nullopt;
        const Token& before = m_t[open - 2];
        if (Dotted(open - 1) || IsName(before, "new") ||
            !(before.kind == Tk::Ident || IsOp(before, ">") || IsOp(before, "]")))
            return std::nullopt;
        Function f;
        f.name = Name(name);
        for (const Range& p : SplitArguments(open + 1, close)) {
            size_t last = p.e;
            while (last > p.b && m_t[last - 1].kind != Tk::Ident) --last;
            f.params.push_back(last > p.b ? Name(m_t[last - 1]) : std::string());
        }
        f.bodyB = r.e + 1;
        f.bodyE = m_close[r.e];
        return f;
    }

    // "[Public] Function name(ByVal a As String, b)" or "Sub name(a)", up to "End Function" or
    // "End Sub".
    std::optional<Function> BasicFunctionAt(size_t k) const {
        static const char* const kModifiers[] = {"public", "private", "friend", "protected", "shared", "static", "default"};
        const Range& r = m_statements[k];
        size_t i = r.b;
        while (i < r.e && IsOneOf(m_t[i], kModifiers)) ++i;
        if (i + 1 >= r.e || !(IsName(m_t[i], "function") || IsName(m_t[i], "sub")) || m_t[i + 1].kind != Tk::Ident)
            return std::nullopt;
        Function f;
        f.name = Name(m_t[i + 1]);
        if (i + 2 < r.e && IsOp(m_t[i + 2], "(")) {
            for (const Range& p : SplitArguments(i + 3, CloseOf(i + 2, r.e))) {
                size_t b = p.b;
                while (b < p.e && (IsName(m_t[b], "byval") || IsName(m_t[b], "byref") || IsName(m_t[b], "optional"))) ++b;
                f.params.push_back(b < p.e && m_t[b].kind == Tk::Ident ? Name(m_t[b]) : std::string());
            }
        }
        if (k + 1 >= m_statements.size()) return std::nullopt;
        f.bodyB = m_statements[k + 1].b;
        f.bodyE = m_t.size();
        for (size_t j = k + 1; j < m_statements.size(); ++j) {
            const Range& end = m_statements[j];
            if (end.e > end.b + 1 && IsName(m_t[end.b], "end") && (IsName(m_t[end.b + 1], "function") || IsName(m_t[end.b + 1], "sub"))) {
                f.bodyE = end.b;
                break;
            }
        }
        return f;
    }

    // The comma-separated pieces of [b, e), brackets kept whole.
    std::vector<Range> SplitArguments(size_t b, size_t e) const {
        std::vector<Range> out;
        size_t start = b;
        for (size_t i = b; i < e; ++i) {
            if (IsOp(m_t[i], "(") || IsOp(m_t[i], "[") || IsOp(m_t[i], "{")) {
                i = CloseOf(i, e);
            } else if (IsOp(m_t[i], ",")) {
                out.push_back({start, i});
                start = i + 1;
            }
        }
        if (e > start) out.push_back({start, e});
        return out;
    }

    // The page's own function called at i, and the ranges of its arguments: in parentheses, or
    // for a Basic statement call the rest of the statement.
    const Function* UserCall(size_t i, const Range& r, std::vector<Range>& args) const {
        if (m_t[i].kind != Tk::Ident || Dotted(i)) return nullptr;
        auto it = m_functions.find(Name(m_t[i]));
        if (it == m_functions.end()) return nullptr;
        if (Called(i)) {
            args = SplitArguments(i + 2, CloseOf(i + 1, r.e));
        } else if (IsBasic(m_lang) && (i == r.b || IsName(m_t[i - 1], "call"))) {
            args = SplitArguments(i + 1, r.e);
        } else {
            return nullptr;
        }
        return &it->second;
    }

    // A call of a page function passing request data to a parameter that reaches a sink.
    std::optional<std::string> UserFunctionSink(size_t i, const Range& r) const {
        std::vector<Range> args;
        const Function* f = UserCall(i, r, args);
        if (!f) return std::nullopt;
        for (size_t a = 0; a < args.size() && a < f->sinks.size(); ++a)
            if (!f->sinks[a].empty() && Tainted(args[a].b, args[a].e)) return f->sinks[a];
        return std::nullopt;
    }

    // Whether a call of a page function hands request data back.
    bool UserFunctionReturnsRequestData(size_t i, size_t e) const {
        std::vector<Range> args;
        const Function* f = UserCall(i, Range{i, e}, args);
        if (!f) return false;
        ++m_nesting;
        bool carried = false;
        for (size_t a = 0; a < args.size() && a < f->returns.size() && !carried; ++a)
            carried = f->returns[a] && Tainted(args[a].b, args[a].e);
        --m_nesting;
        return carried;
    }

    bool Java() const { return m_lang == PageLanguage::Java; }
    bool Dotted(size_t i) const { return i > 1 && IsOp(m_t[i - 1], "."); }
    // The member at i is called on an object of this (lower-case) name: "Process.Start".
    bool ReceiverNamed(size_t i, std::string_view lowerName) const { return Dotted(i) && IsName(m_t[i - 2], lowerName); }
    bool Called(size_t i) const { return i + 1 < m_t.size() && IsOp(m_t[i + 1], "("); }
    size_t CloseOf(size_t open, size_t limit) const { return std::min(m_close[open], limit); }
    const std::string& Name(const Token& t) const { return IsBasic(m_lang) ? t.key : t.text; }

    // The tokens of the request accessor starting at i, or 0 when there is none.
    size_t SourceAt(size_t i, size_t e) const {
        const Token& t = m_t[i];
        if (t.kind != Tk::Ident || i + 1 >= e) return 0;
        if (Java()) {
            bool requestObject = t.key == "request" || t.key == "req";
            if (!IsOp(m_t[i + 1], ".") || i + 2 >= e) return 0;
            const Token& member = m_t[i + 2];
            if (IsOneOf(member, kJavaRequestGetters) || (requestObject && IsOneOf(member, kJavaRequestStreams)))
                return requestObject || member.key != "getcookies" ? 3 : 0;
            return 0;
        }
        if (t.key != "request") return 0;
        if (IsOp(m_t[i + 1], "(") || IsOp(m_t[i + 1], "[")) return 1;
        if (!IsOp(m_t[i + 1], ".") || i + 2 >= e) return 0;
        const Token& member = m_t[i + 2];
        if (IsOneOf(member, kAspRequestMembers)) return 3;
        // Server variables are the server's, except the request headers it passes on.
        if (member.key == "servervariables" && i + 4 < e && m_t[i + 4].kind == Tk::Str &&
            StartsWithNoCase(m_t[i + 4].text, "http_"))
            return 3;
        return 0;
    }

    // A use of request data at i that a following test turns into something else.
    bool EndedByMember(size_t next, size_t e) const {
        return next + 1 < e && IsOp(m_t[next], ".") && IsOneOf(m_t[next + 1], kEnding);
    }

    // Whether the expression [b, e) carries request data.
    bool Tainted(size_t b, size_t e) const {
        if (m_nesting > kNestingLimit) return false;
        for (size_t i = b; i < e; ++i) {
            if (++m_work > kWorkLimit) return false;
            const Token& t = m_t[i];
            if (size_t len = SourceAt(i, e)) {
                size_t after = i + len;
                if (after < e && (IsOp(m_t[after], "(") || IsOp(m_t[after], "["))) after = CloseOf(after, e) + 1;
                if (!EndedByMember(after, e)) return true;
                i = after;
                continue;
            }
            if (t.kind != Tk::Ident) continue;
            if (Called(i) && UserFunctionReturnsRequestData(i, e)) return true;
            if (Called(i) && !Dotted(i) && !IsOneOf(t, kPassThrough) && !IsBasicIndexing(i)) {
                i = CloseOf(i + 1, e);  // an unknown function ends the data
                continue;
            }
            if (Called(i) && Dotted(i) && !IsOneOf(t, kPassThrough)) {
                i = CloseOf(i + 1, e);
                continue;
            }
            if (Dotted(i) || !m_tainted.count(Name(t))) continue;
            size_t next = i + 1;
            if (next < e && (IsOp(m_t[next], "(") || IsOp(m_t[next], "["))) next = CloseOf(next, e) + 1;
            if (!EndedByMember(next, e)) return true;
        }
        return false;
    }

    // In Basic, "name(i)" indexes an array that may hold request data.
    bool IsBasicIndexing(size_t i) const { return IsBasic(m_lang) && m_tainted.count(m_t[i].key); }

    // The value of a call's arguments at the "(" at open: the whole group.
    bool ArgumentsTainted(size_t open, size_t e) const {
        if (open >= e || !IsOp(m_t[open], "(")) return false;
        return Tainted(open + 1, CloseOf(open, e));
    }

    // A Basic statement call takes its arguments with or without parentheses: the rest of it.
    bool RestTainted(size_t from, size_t e) const { return Tainted(from, e); }

    bool ReceiverIs(size_t dot, const std::set<std::string>& names) const {
        return dot > 0 && m_t[dot - 1].kind == Tk::Ident && names.count(Name(m_t[dot - 1]));
    }

    // Whether the call chain before the "." at dot contains the named call, as in
    // "Runtime.getRuntime().exec" or "new ScriptEngineManager().getEngineByName(...).eval".
    template <size_t N>
    bool ChainHas(size_t dot, const char* const (&names)[N], size_t b) const {
        for (size_t j = dot; j > b; --j) {
            const Token& t = m_t[j - 1];
            if (IsOneOf(t, names)) return true;
            if (t.kind == Tk::End || IsOp(t, "=") || IsOp(t, ",") || IsOp(t, ";")) return false;
        }
        return false;
    }

    std::optional<std::string> SinkIn(const Range& r) const {
        for (size_t i = r.b; i < r.e; ++i) {
            if (m_t[i].kind != Tk::Ident) continue;
            if (std::optional<std::string> sink = UserFunctionSink(i, r)) return sink;
            std::optional<std::string> sink = Java() ? JavaSink(i, r) : IsBasic(m_lang) ? BasicSink(i, r) : ScriptSink(i, r);
            if (sink) return sink;
        }
        return AssignmentSink(r);
    }

    std::optional<std::string> JavaSink(size_t i, const Range& r) const {
        static const char* const kRuntime[] = {"getruntime"};
        const Token& t = m_t[i];
        bool dotted = Dotted(i);
        if (t.key == "exec" && dotted && Called(i) && (ReceiverIs(i - 1, m_runtimes) || ChainHas(i - 1, kRuntime, r.b)) &&
            ArgumentsTainted(i + 1, r.e))
            return "Runtime.exec";
        if (t.key == "processbuilder" && i > r.b && IsName(m_t[i - 1], "new") && ArgumentsTainted(i + 1, r.e))
            return "ProcessBuilder";
        if (t.key == "command" && dotted && Called(i) && ReceiverIs(i - 1, m_builders) && ArgumentsTainted(i + 1, r.e))
            return "ProcessBuilder";
        if (t.key == "eval" && dotted && Called(i) &&
            (ReceiverIs(i - 1, m_engines) || ChainHas(i - 1, kScriptEngineGetters, r.b)) && ArgumentsTainted(i + 1, r.e))
            return "ScriptEngine.eval";
        if (t.key == "defineclass" && Called(i) && ArgumentsTainted(i + 1, r.e)) return "defineClass";
        return std::nullopt;
    }

    // C# and JScript, classic or .NET.
    std::optional<std::string> ScriptSink(size_t i, const Range& r) const {
        if (std::optional<std::string> sink = DotNetSink(i, r)) return sink;
        const Token& t = m_t[i];
        if (t.key == "eval" && !Dotted(i) && Called(i) && ArgumentsTainted(i + 1, r.e)) return "eval";
        if (t.key == "function" && i > r.b && IsName(m_t[i - 1], "new") && ArgumentsTainted(i + 1, r.e)) return "eval";
        if (ShellMethod(i) && ArgumentsTainted(i + 1, r.e)) return "WScript.Shell";
        return std::nullopt;
    }

    std::optional<std::string> BasicSink(size_t i, const Range& r) const {
        if (m_lang == PageLanguage::VbNet) {
            if (std::optional<std::string> sink = DotNetSink(i, r)) return sink;
            if (IsName(m_t[i], "shell") && !Dotted(i) && Called(i) && ArgumentsTainted(i + 1, r.e)) return "Shell";
        }
        const Token& t = m_t[i];
        bool assigned = i + 1 < r.e && IsOp(m_t[i + 1], "=");
        if ((t.key == "execute" || t.key == "executeglobal") && !Dotted(i) && !assigned && RestTainted(i + 1, r.e))
            return t.key == "execute" ? "Execute" : "ExecuteGlobal";
        if (t.key == "eval" && !Dotted(i) && Called(i) && ArgumentsTainted(i + 1, r.e)) return "Eval";
        if (ShellMethod(i) && RestTainted(i + 1, r.e)) return "WScript.Shell";
        return std::nullopt;
    }

    // Process.Start, new ProcessStartInfo, Assembly.Load, runtime compilation and JScript.NET's
    // evaluator.
    std::optional<std::string> DotNetSink(size_t i, const Range& r) const {
        const Token& t = m_t[i];
        bool dotted = Dotted(i);
        if (t.key == "start" && dotted && Called(i) && ReceiverNamed(i, "process") && ArgumentsTainted(i + 1, r.e))
            return "Process.Start";
        if (t.key == "processstartinfo" && i > r.b && IsName(m_t[i - 1], "new")) {
            if (ArgumentsTainted(i + 1, r.e)) return "Process.Start";
            if (StartInfoInitializerTainted(i + 1, r.e)) return "Process.Start";
        }
        if (t.key == "load" && dotted && Called(i) &&
            (ReceiverNamed(i, "assembly") || ReceiverNamed(i, "currentdomain")) && ArgumentsTainted(i + 1, r.e))
            return "Assembly.Load";
        if ((t.key == "compileassemblyfromsource" || t.key == "jscriptevaluate") && Called(i) && ArgumentsTainted(i + 1, r.e))
            return t.key == "jscriptevaluate" ? "eval" : "runtime compilation";
        return std::nullopt;
    }

    // "new ProcessStartInfo { FileName = ..., Arguments = ... }", possibly after "()".
    bool StartInfoInitializerTainted(size_t at, size_t e) const {
        if (at < e && IsOp(m_t[at], "(")) at = CloseOf(at, e) + 1;
        if (at >= e || !IsOp(m_t[at], "{")) return false;
        size_t close = CloseOf(at, e);
        for (size_t j = at + 1; j + 1 < close; ++j) {
            if (!IsName(m_t[j], "filename") && !IsName(m_t[j], "arguments")) continue;
            if (!IsOp(m_t[j + 1], "=")) continue;
            size_t end = j + 2;
            while (end < close && !IsOp(m_t[end], ",")) {
                if (IsOp(m_t[end], "(") || IsOp(m_t[end], "[")) end = CloseOf(end, close);
                ++end;
            }
            if (Tainted(j + 2, std::min(end, close))) return true;
        }
        return false;
    }

    // A Run, Exec or ShellExecute method of a WScript.Shell or Shell.Application object.
    bool ShellMethod(size_t i) const {
        const Token& t = m_t[i];
        if (!Dotted(i) || !(t.key == "run" || t.key == "exec" || t.key == "shellexecute")) return false;
        if (ReceiverIs(i - 1, m_shells)) return true;
        // CreateObject("WScript.Shell").Run ...
        size_t dot = i - 1;
        if (dot == 0 || !IsOp(m_t[dot - 1], ")")) return false;
        for (size_t j = dot - 1; j > 0 && dot - j < 8; --j)
            if (m_t[j].kind == Tk::Str && IsShellObjectName(m_t[j].text)) return true;
        return false;
    }

    static bool IsShellObjectName(std::string_view s) {
        std::string l = Lower(s);
        return l == "wscript.shell" || l == "shell.application";
    }

    // The "=" of an assignment statement and the start of its target, or nothing.
    std::optional<std::pair<size_t, size_t>> AssignmentOf(const Range& r) const {
        size_t b = r.b;
        if (IsBasic(m_lang)) {
            static const char* const kDeclarations[] = {"set", "let", "dim", "const", "private", "public", "static"};
            static const char* const kTests[] = {"if", "elseif", "while", "until", "case", "select", "return", "loop", "do"};
            while (b < r.e && IsOneOf(m_t[b], kDeclarations)) ++b;
            if (b < r.e && IsOneOf(m_t[b], kTests)) return std::nullopt;
            // Only the first "=" of a Basic statement assigns; later ones compare.
            for (size_t i = b; i < r.e; ++i) {
                if (IsOp(m_t[i], "(")) {
                    i = CloseOf(i, r.e);
                    continue;
                }
                if (IsOp(m_t[i], "=") || IsOp(m_t[i], "&=") || IsOp(m_t[i], "+=")) return std::make_pair(i, b);
                if (m_t[i].kind != Tk::Ident && !IsOp(m_t[i], ".")) return std::nullopt;
            }
            return std::nullopt;
        }
        for (size_t i = b; i < r.e; ++i) {
            if (IsOp(m_t[i], "(") || IsOp(m_t[i], "[") || IsOp(m_t[i], "{")) {
                i = CloseOf(i, r.e);
                continue;
            }
            if (IsOp(m_t[i], "=") || IsOp(m_t[i], "+=")) return std::make_pair(i, b);
        }
        return std::nullopt;
    }

    // The target variable of an assignment: the last name before the "=", skipping an index.
    std::optional<size_t> TargetOf(size_t b, size_t eq) const {
        size_t j = eq;
        if (j > b && (IsOp(m_t[j - 1], "]") || IsOp(m_t[j - 1], ")"))) {
            // "a[i] = ..." or "a(i) = ...": the array takes the data.
            while (j > b && !(IsOp(m_t[j - 1], "[") || IsOp(m_t[j - 1], "("))) --j;
            if (j > b) --j;
        }
        if (j > b && IsName(m_t[j - 1], "as")) return std::nullopt;
        // "Dim x As String = ...": the name before As.
        for (size_t k = b; k + 1 < eq; ++k)
            if (IsName(m_t[k + 1], "as") && m_t[k].kind == Tk::Ident && IsBasic(m_lang)) return k;
        if (j > b && m_t[j - 1].kind == Tk::Ident) return j - 1;
        return std::nullopt;
    }

    // FileName or Arguments of a known ProcessStartInfo (or a process's StartInfo) set from
    // request data.
    std::optional<std::string> AssignmentSink(const Range& r) const {
        std::optional<std::pair<size_t, size_t>> a = AssignmentOf(r);
        if (!a) return std::nullopt;
        auto [eq, b] = *a;
        if (eq < b + 3 || !(IsName(m_t[eq - 1], "filename") || IsName(m_t[eq - 1], "arguments")) || !Dotted(eq - 1))
            return std::nullopt;
        bool startInfo = ReceiverIs(eq - 2, m_startInfos) ||
                         std::any_of(m_t.begin() + b, m_t.begin() + eq, [](const Token& x) { return IsName(x, "startinfo"); });
        if (startInfo && Tainted(eq + 1, r.e)) return "Process.Start";
        return std::nullopt;
    }

    void Assign(const Range& r) {
        std::optional<std::pair<size_t, size_t>> a = AssignmentOf(r);
        if (!a) return;
        auto [eq, b] = *a;
        std::optional<size_t> target = TargetOf(b, eq);
        if (!target || Dotted(*target)) return;
        const std::string name = Name(m_t[*target]);
        bool compound = !IsOp(m_t[eq], "=");
        bool indexed = IsOp(m_t[eq - 1], "]") || IsOp(m_t[eq - 1], ")");
        if (Tainted(eq + 1, r.e)) {
            m_tainted.insert(name);
        } else if (!compound && !indexed) {
            m_tainted.erase(name);
        }
        RememberObject(name, eq + 1, r.e);
    }

    // Objects whose methods are sinks, by what created them.
    void RememberObject(const std::string& name, size_t b, size_t e) {
        static const char* const kRuntime[] = {"getruntime"};
        auto has = [&](auto pred) { return std::any_of(m_t.begin() + b, m_t.begin() + e, pred); };
        if (has([](const Token& t) { return IsOneOf(t, kRuntime); })) m_runtimes.insert(name);
        if (has([](const Token& t) { return IsOneOf(t, kScriptEngineGetters); })) m_engines.insert(name);
        if (has([](const Token& t) { return IsName(t, "processbuilder"); })) m_builders.insert(name);
        if (has([](const Token& t) { return IsName(t, "processstartinfo"); })) m_startInfos.insert(name);
        if (has([](const Token& t) { return t.kind == Tk::Str && IsShellObjectName(t.text); })) m_shells.insert(name);
    }

    std::string StatementText(const Range& r) const {
        if (r.b >= r.e) return std::string();
        std::string_view raw = m_code.substr(m_t[r.b].begin, m_t[r.e - 1].end - m_t[r.b].begin);
        std::string out;
        bool space = false;
        for (char c : raw) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                space = !out.empty();
                continue;
            }
            if (space) out += ' ';
            space = false;
            out += c;
            if (out.size() >= kStatementTextLimit) break;
        }
        return out;
    }

    PageLanguage m_lang;
    std::string_view m_code;
    std::vector<Token> m_t;
    std::vector<size_t> m_close;
    std::set<std::string> m_tainted;
    std::set<std::string> m_runtimes, m_engines, m_builders, m_startInfos, m_shells;
    std::vector<Range> m_statements;
    std::map<std::string, Function> m_functions;
    mutable size_t m_work = 0;
    mutable int m_nesting = 0;
};

// ---------------------------------------------------------------------------------------------
// Server code of a page

PageLanguage LanguageNamed(std::string_view name, PageKind kind) {
    std::string l = Lower(name);
    if (l == "vbscript" || l == "vbs") return PageLanguage::VbScript;
    if (l == "vb") return kind == PageKind::AspNet ? PageLanguage::VbNet : PageLanguage::VbScript;
    if (l == "jscript" || l == "javascript" || l == "js") return PageLanguage::JScript;
    if (l == "c#" || l == "csharp" || l == "cs") return PageLanguage::CSharp;
    if (l == "java") return PageLanguage::Java;
    return PageLanguage::None;
}

PageLanguage DefaultLanguage(PageKind kind) {
    switch (kind) {
    case PageKind::Jsp: return PageLanguage::Java;
    case PageKind::ClassicAsp: return PageLanguage::VbScript;
    case PageKind::AspNet: return PageLanguage::CSharp;
    default: return PageLanguage::None;
    }
}

// The value of a tag's attribute (quoted or bare), or empty.
std::string AttributeOf(std::string_view tag, std::string_view attribute) {
    std::string lower = Lower(tag);
    size_t at = 0;
    while ((at = lower.find(attribute, at)) != std::string::npos) {
        size_t after = at + attribute.size();
        bool word = (at == 0 || !IdentChar(lower[at - 1]));
        size_t j = after;
        while (j < lower.size() && std::isspace(static_cast<unsigned char>(lower[j]))) ++j;
        if (word && j < lower.size() && lower[j] == '=') {
            ++j;
            while (j < lower.size() && std::isspace(static_cast<unsigned char>(lower[j]))) ++j;
            char quote = j < lower.size() && (lower[j] == '"' || lower[j] == '\'') ? lower[j] : '\0';
            if (quote) ++j;
            size_t end = j;
            while (end < lower.size() && (quote ? lower[end] != quote : !std::isspace(static_cast<unsigned char>(lower[end])) &&
                                                                             lower[end] != '%' && lower[end] != '>'))
                ++end;
            return std::string(tag.substr(j, end - j));
        }
        at = after;
    }
    return std::string();
}

struct CodeBlocks {
    std::vector<std::pair<PageLanguage, std::string>> byLanguage;

    void Add(PageLanguage language, std::string_view code) {
        if (language == PageLanguage::None) return;
        for (auto& [l, text] : byLanguage) {
            if (l != language) continue;
            text.append(IsBasic(language) ? "\n" : ";\n");
            text.append(code);
            return;
        }
        byLanguage.emplace_back(language, std::string(code));
    }
};

// Scriptlets and expressions ("<% %>", "<%= %>", "<%! %>"), server script blocks, JSP's XML
// forms, and the body of an ASP.NET handler or web service after its directive.
CodeBlocks ServerCode(PageKind kind, std::string_view page) {
    CodeBlocks blocks;
    PageLanguage pageLanguage = DefaultLanguage(kind);
    std::string lower = Lower(page);
    size_t at = 0;
    while (at < page.size()) {
        size_t open = lower.find('<', at);
        if (open == std::string::npos) break;
        std::string_view rest = std::string_view(lower).substr(open);
        if (rest.rfind("<%--", 0) == 0) {
            size_t close = lower.find("--%>", open + 4);
            at = close == std::string::npos ? page.size() : close + 4;
        } else if (rest.rfind("<%@", 0) == 0) {
            size_t close = lower.find("%>", open + 3);
            std::string_view directive = page.substr(open, (close == std::string::npos ? page.size() : close) - open);
            std::string named = AttributeOf(directive, "language");
            if (!named.empty() && LanguageNamed(named, kind) != PageLanguage::None) pageLanguage = LanguageNamed(named, kind);
            at = close == std::string::npos ? page.size() : close + 2;
            std::string d = Lower(directive);
            if (kind == PageKind::AspNet && (d.find("webhandler") != std::string::npos || d.find("webservice") != std::string::npos)) {
                blocks.Add(pageLanguage, page.substr(at));
                return blocks;
            }
        } else if (rest.rfind("<%", 0) == 0) {
            size_t b = open + 2;
            while (b < page.size() && (page[b] == '=' || page[b] == '!' || page[b] == ':' || page[b] == '#')) ++b;
            size_t close = lower.find("%>", b);
            size_t e = close == std::string::npos ? page.size() : close;
            blocks.Add(pageLanguage, page.substr(b, e - b));
            at = close == std::string::npos ? page.size() : close + 2;
        } else if (rest.rfind("<script", 0) == 0) {
            size_t tagEnd = lower.find('>', open);
            if (tagEnd == std::string::npos) break;
            std::string_view tag = page.substr(open, tagEnd - open);
            size_t close = lower.find("</script", tagEnd);
            size_t e = close == std::string::npos ? page.size() : close;
            if (Lower(AttributeOf(tag, "runat")) == "server") {
                std::string named = AttributeOf(tag, "language");
                PageLanguage l = named.empty() ? pageLanguage : LanguageNamed(named, kind);
                blocks.Add(l, page.substr(tagEnd + 1, e - tagEnd - 1));
            }
            at = e;
            if (at == open) ++at;
        } else if (kind == PageKind::Jsp && (rest.rfind("<jsp:scriptlet", 0) == 0 || rest.rfind("<jsp:declaration", 0) == 0 ||
                                             rest.rfind("<jsp:expression", 0) == 0)) {
            size_t tagEnd = lower.find('>', open);
            if (tagEnd == std::string::npos) break;
            size_t close = lower.find("</jsp:", tagEnd);
            size_t e = close == std::string::npos ? page.size() : close;
            std::string code(page.substr(tagEnd + 1, e - tagEnd - 1));
            for (const char* mark : {"<![CDATA[", "]]>"})
                for (size_t p = code.find(mark); p != std::string::npos; p = code.find(mark)) code.erase(p, strlen(mark));
            blocks.Add(PageLanguage::Java, code);
            at = e;
        } else {
            at = open + 1;
        }
    }
    return blocks;
}

const char* KindName(PageKind kind) {
    switch (kind) {
    case PageKind::Jsp: return "JSP";
    case PageKind::ClassicAsp: return "ASP";
    case PageKind::AspNet: return "ASP.NET";
    default: return "Server";
    }
}

}  // namespace

PageKind PageKindOfName(std::string_view path) {
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return PageKind::None;
    std::string ext = Lower(path.substr(dot + 1));
    if (ext == "jsp" || ext == "jspx") return PageKind::Jsp;
    if (ext == "asp" || ext == "asa" || ext == "cer" || ext == "cdx") return PageKind::ClassicAsp;
    if (ext == "aspx" || ext == "ashx" || ext == "asmx") return PageKind::AspNet;
    return PageKind::None;
}

std::optional<RequestSinkFinding> FindRequestToSinkInCode(PageLanguage language, std::string_view code) {
    if (language == PageLanguage::None) return std::nullopt;
    return Reader(language, code).Run();
}

std::optional<RequestSinkFinding> FindPageRequestToSink(PageKind kind, std::string_view page) {
    if (kind == PageKind::None) return std::nullopt;
    for (const auto& [language, code] : ServerCode(kind, page).byLanguage)
        if (std::optional<RequestSinkFinding> found = FindRequestToSinkInCode(language, code)) return found;
    return std::nullopt;
}

std::string PageRequestSinkDescription(PageKind kind, const RequestSinkFinding& finding) {
    return std::string(KindName(kind)) + " page passes request data to " + finding.sink;
}
