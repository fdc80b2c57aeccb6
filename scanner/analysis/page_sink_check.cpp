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

constexpr const char* kTextStreamSink = "FileSystemObject file write";

constexpr size_t kStatementTextLimit = 200;
// The length from which a text a page decodes and evaluates counts as code kept hidden: a
// program, not a message or a line of settings.
constexpr size_t kHiddenCodeLength = 256;
constexpr const char* kSelfDecodedSink = "Execute of code the page decodes itself";
// Bounds on one page's reading, whatever its shape: tokens looked at while judging values (a
// few dozen times a megabyte of code), and calls of the page's functions nested in one value.
constexpr size_t kWorkLimit = size_t(1) << 23;
constexpr int kNestingLimit = 32;
// Tokens looked back along a call chain for the object or lookup it starts from.
constexpr size_t kChainLimit = 64;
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
    "streamreader", "memorystream", "get", "getparameter", "item", "append", "file", "getpath", "getabsolutepath", "url", "uri", "mappath"};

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

// Objects whose methods run code, load code or start a process, by what created them.
// A text stream of the file system object is a file manager's tool as much as a dropper's: what
// it writes is told apart from the other sinks (see PageSinkIsDualUse).
enum class Obj { ScriptControl, Deserializer, PowerShell, WmiClass, ElProcessor, Compiler, PageWriter, Naming, TextStream };

// What "new Type(...)" or a factory call creates, by the type's or factory's name.
struct Creator {
    const char* name;
    Obj kind;
};
const Creator kCreators[] = {
    {"binaryformatter", Obj::Deserializer}, {"losformatter", Obj::Deserializer},
    {"objectstateformatter", Obj::Deserializer}, {"soapformatter", Obj::Deserializer},
    {"netdatacontractserializer", Obj::Deserializer}, {"objectinputstream", Obj::Deserializer},
    {"xmldecoder", Obj::Deserializer}, {"powershell", Obj::PowerShell}, {"managementclass", Obj::WmiClass},
    {"elprocessor", Obj::ElProcessor}, {"getsystemjavacompiler", Obj::Compiler}, {"csharpcodeprovider", Obj::Compiler},
    {"vbcodeprovider", Obj::Compiler}, {"jscriptcodeprovider", Obj::Compiler}, {"createprovider", Obj::Compiler},
    {"initialcontext", Obj::Naming}, {"initialdircontext", Obj::Naming}};

// The methods that reach the sink of each kind of object.
struct ObjSink {
    Obj kind;
    const char* method;
    const char* sink;
};
const ObjSink kObjSinks[] = {
    {Obj::ScriptControl, "addcode", "ScriptControl"},    {Obj::ScriptControl, "executestatement", "ScriptControl"},
    {Obj::ScriptControl, "eval", "ScriptControl"},       {Obj::ScriptControl, "run", "ScriptControl"},
    {Obj::Deserializer, "deserialize", "deserialization"}, {Obj::Deserializer, "readobject", "deserialization"},
    {Obj::Deserializer, "readunshared", "deserialization"}, {Obj::PowerShell, "addscript", "PowerShell"},
    {Obj::PowerShell, "addcommand", "PowerShell"},       {Obj::WmiClass, "invokemethod", "WMI process"},
    {Obj::ElProcessor, "eval", "EL evaluation"},         {Obj::ElProcessor, "getvalue", "EL evaluation"},
    {Obj::Compiler, "run", "runtime compilation"},       {Obj::Compiler, "gettask", "runtime compilation"},
    {Obj::Compiler, "compileassemblyfromsource", "runtime compilation"},
    {Obj::Compiler, "compileassemblyfromfile", "runtime compilation"}, {Obj::Naming, "lookup", "JNDI lookup"},
    {Obj::PageWriter, "write", "file write"},            {Obj::PageWriter, "print", "file write"},
    {Obj::PageWriter, "println", "file write"},          {Obj::PageWriter, "append", "file write"},
    {Obj::PageWriter, "writebytes", "file write"},       {Obj::PageWriter, "writeutf", "file write"},
    {Obj::TextStream, "write", kTextStreamSink},         {Obj::TextStream, "writeline", kTextStreamSink}};

// COM objects that run commands or script, by program name or class id.
const char* const kShellObjects[] = {"wscript.shell", "wscript.shell.1", "shell.application", "shell.application.1",
                                     "{72c24dd5-d70a-438b-8a42-98424b88afb8}", "{13709620-c279-11ce-a49e-444553540000}",
                                     "new:72c24dd5-d70a-438b-8a42-98424b88afb8", "new:13709620-c279-11ce-a49e-444553540000",
                                     "clsid:72c24dd5-d70a-438b-8a42-98424b88afb8", "clsid:13709620-c279-11ce-a49e-444553540000"};
const char* const kScriptControls[] = {"scriptcontrol", "msscriptcontrol.scriptcontrol", "msscriptcontrol.scriptcontrol.1",
                                       "new:0e59f1d5-1fbe-11d0-8ff2-00a0d10038bc"};

// Members reached by reflection that run code, load code or start a process.
// Names many classes use for other things (load, lookup, run) are left out: there the class decides.
const char* const kReflectedSinks[] = {"exec", "start", "eval", "command", "defineclass", "loadfrom", "loadfile",
                                       "unsafeloadfrom", "compileassemblyfromsource", "jscriptevaluate",
                                       "executeassembly", "shell", "addscript", "invokemethod", "evaluateasync",
                                       "deserialize", "executestatement", "addcode", "definehiddenclass",
                                       "defineanonymousclass"};

// The member name a reflected member stands for when the request names it.
const char kRequestNamed[] = "\x01";

// File names a server runs as pages.
bool IsPageFileName(std::string_view name) {
    std::string l = Lower(name);
    for (const char* ext : {".jsp", ".jspx", ".jspf", ".asp", ".aspx", ".ashx", ".asmx", ".asa", ".cer", ".php", ".phtml"})
        if (l.size() >= strlen(ext) && l.compare(l.size() - strlen(ext), std::string::npos, ext) == 0) return true;
    return false;
}

std::string Base64Decoded(std::string_view in) {
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : in) {
        int d = c >= 'A' && c <= 'Z' ? c - 'A' : c >= 'a' && c <= 'z' ? c - 'a' + 26 : c >= '0' && c <= '9' ? c - '0' + 52
              : c == '+' || c == '-' ? 62 : c == '/' || c == '_' ? 63 : -1;
        if (d < 0) continue;
        value = (value << 6) | unsigned(d);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((value >> bits) & 0xFF);
        }
    }
    return out;
}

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
        bool returnsOwn = false;         // the result carries request data the body reads itself
        bool returnsEvaluator = false;   // "return eval": the result is the evaluator, to be called
    };

    struct Reading {
        std::optional<RequestSinkFinding> finding;
        bool returnsRequestData = false;
    };

    // The statements inside [b, e) in order; function is the name a Basic function returns
    // its value through. A sink applications use too is kept while the reading goes on, so a
    // page that also reaches a sink of a shell is reported for that one.
    Reading ReadRange(size_t b, size_t e, const std::string& function) {
        Reading out;
        std::optional<RequestSinkFinding> dualUse;
        auto first = std::lower_bound(m_statements.begin(), m_statements.end(), b,
                                      [](const Range& r, size_t at) { return r.b < at; });
        for (auto it = first; it != m_statements.end() && it->b < e; ++it) {
            const Range& r = *it;
            if (r.e > e) continue;
            m_work += r.e - r.b;
            if (m_work > kWorkLimit) break;  // a page built to be slow is left unjudged
            if (std::optional<std::string> sink = SinkIn(r)) {
                RequestSinkFinding found{*sink, StatementText(r)};
                if (!PageSinkIsDualUse(found)) {
                    out.finding = std::move(found);
                    return out;
                }
                if (!dualUse) dualUse = std::move(found);
            }
            if (ReturnsRequestData(r, function)) out.returnsRequestData = true;
            Assign(r);
            Accumulate(r);
        }
        out.finding = std::move(dualUse);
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
            auto saved = std::make_tuple(m_tainted, m_runtimes, m_engines, m_builders, m_startInfos, m_shells, m_objects,
                                         m_constants, m_members);
            m_tainted = {f.params[i]};
            Reading r = ReadRange(f.bodyB, f.bodyE, f.name);
            std::tie(m_tainted, m_runtimes, m_engines, m_builders, m_startInfos, m_shells, m_objects, m_constants,
                     m_members) = saved;
            if (r.finding) f.sinks[i] = r.finding->sink;
            f.returns[i] = r.returnsRequestData;
        }
        auto saved = std::make_tuple(m_tainted, m_runtimes, m_engines, m_builders, m_startInfos, m_shells, m_objects,
                                     m_constants, m_members);
        m_tainted.clear();
        f.returnsOwn = ReadRange(f.bodyB, f.bodyE, f.name).returnsRequestData;
        std::tie(m_tainted, m_runtimes, m_engines, m_builders, m_startInfos, m_shells, m_objects, m_constants, m_members) = saved;
        for (size_t i = f.bodyB; i + 1 < std::min(f.bodyE, m_t.size()); ++i)
            if (IsName(m_t[i], "return") && IsName(m_t[i + 1], "eval") && !Called(i + 1)) f.returnsEvaluator = true;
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
        if (f->returnsOwn) return true;
        ++m_nesting;
        bool carried = false;
        for (size_t a = 0; a < args.size() && a < f->returns.size() && !carried; ++a)
            carried = f->returns[a] && Tainted(args[a].b, args[a].e);
        --m_nesting;
        return carried;
    }

    // ---- Texts the page spells out

    // The text an expression spells out from literals alone: pieces joined by "&" or "+",
    // character codes (Chr, ChrW, fromCharCode, char casts, char and byte arrays), reversal,
    // replacement, base64 of a literal, and variables that hold such a text. Nothing when any
    // part comes from elsewhere.
    std::optional<std::string> ConstantOf(size_t b, size_t e) const {
        if (b >= e || m_nesting > kNestingLimit || ++m_work > kWorkLimit) return std::nullopt;
        ++m_nesting;
        std::optional<std::string> out = std::string();
        for (size_t i = b;;) {
            std::optional<std::string> piece = PrimaryConstant(i, e);
            if (!piece || out->size() > 65536) {
                out.reset();
                break;
            }
            *out += *piece;
            if (i >= e) break;
            if (!(IsOp(m_t[i], "&") || IsOp(m_t[i], "+")) || ++i >= e) {
                out.reset();
                break;
            }
        }
        --m_nesting;
        return out;
    }

    // A number spelled out with literals: decimal, "&H" or "0x" hexadecimal, and sums,
    // differences and products of such.
    std::optional<long> NumberOf(size_t b, size_t e) const {
        std::optional<long> total;
        char op = '+';
        for (size_t i = b; i < e; ++i) {
            long v = 0;
            const Token& t = m_t[i];
            if (t.kind == Tk::Num) {
                v = std::strtol(t.key.c_str(), nullptr, t.key.rfind("0x", 0) == 0 ? 16 : 10);
            } else if (IsOp(t, "&") && i + 1 < e && m_t[i + 1].kind == Tk::Ident && m_t[i + 1].key[0] == 'h') {
                v = std::strtol(m_t[++i].key.c_str() + 1, nullptr, 16);
            } else if (IsOp(t, "(") && CloseOf(i, e) < e) {
                std::optional<long> inner = NumberOf(i + 1, CloseOf(i, e));
                if (!inner) return std::nullopt;
                v = *inner;
                i = CloseOf(i, e);
            } else if (IsOp(t, "-") && !total && op == '+') {
                op = '-';
                total = 0;
                continue;
            } else {
                return std::nullopt;
            }
            long before = total.value_or(0);
            if (op == '/' && v == 0) return std::nullopt;
            total = op == '+' ? before + v : op == '-' ? before - v : op == '/' ? before / v : before * v;
            if (i + 1 >= e) break;
            const Token& next = m_t[i + 1];
            if (!(IsOp(next, "+") || IsOp(next, "-") || IsOp(next, "*") || IsOp(next, "/"))) return std::nullopt;
            op = next.text[0];
            ++i;
        }
        return total;
    }

    // One piece of a joined text starting at i, with the calls applied to it after a "."; i is
    // left after what was read.
    std::optional<std::string> PrimaryConstant(size_t& i, size_t e) const {
        if (i >= e) return std::nullopt;
        std::optional<std::string> value = BaseConstant(i, e);
        // Methods of a text: ".Replace(a, b)", ".ToLower()", ".reverse()" and the like.
        while (value && i + 2 < e && IsOp(m_t[i], ".") && Called(i + 1)) {
            const Token& m = m_t[i + 1];
            size_t open = i + 2, close = CloseOf(open, e);
            std::vector<Range> args = SplitArguments(open + 1, close);
            if (m.key == "replace" || m.key == "replaceall") {
                if (args.size() != 2) return std::nullopt;
                std::optional<std::string> from = ConstantOf(args[0].b, args[0].e), to = ConstantOf(args[1].b, args[1].e);
                if (!from || !to) return std::nullopt;
                value = ReplacedAll(*value, *from, *to);
            } else if (m.key == "tolower" || m.key == "tolowercase" || m.key == "tolowerinvariant") {
                value = Lower(*value);
            } else if (m.key == "trim" || m.key == "tostring" || m.key == "intern") {
            } else {
                return std::nullopt;
            }
            i = close + 1;
        }
        return value;
    }

    static std::string ReplacedAll(std::string s, const std::string& from, const std::string& to) {
        if (from.empty()) return s;
        std::string out;
        size_t at = 0;
        for (size_t p; (p = s.find(from, at)) != std::string::npos; at = p + from.size()) out += s.substr(at, p - at) + to;
        return out + s.substr(at);
    }

    std::optional<std::string> BaseConstant(size_t& i, size_t e) const {
        const Token& t = m_t[i];
        if (t.kind == Tk::Str) {
            ++i;
            return t.text;
        }
        if (IsOp(t, "(")) {
            size_t close = CloseOf(i, e);
            // "(char) 101"
            if (close == i + 2 && IsName(m_t[i + 1], "char") && close + 1 < e) {
                std::optional<long> n = NumberOf(close + 1, close + 2);
                i = close + 2;
                return n ? std::optional<std::string>(std::string(1, char(*n))) : std::nullopt;
            }
            std::optional<std::string> inner = ConstantOf(i + 1, close);
            i = close + 1;
            return inner;
        }
        if (IsOp(t, "{")) return ArrayConstant(i, e);
        if (t.kind != Tk::Ident) return std::nullopt;
        if (IsName(t, "new")) {
            // "new String(...)", "new char[] {...}", "new byte[] {...}"
            size_t j = i + 1;
            while (j < e && (m_t[j].kind == Tk::Ident || IsOp(m_t[j], "."))) ++j;
            if (j < e && IsOp(m_t[j], "[")) {
                j = CloseOf(j, e) + 1;
                if (j < e && IsOp(m_t[j], "{")) {
                    i = j;
                    return ArrayConstant(i, e);
                }
                return std::nullopt;
            }
            if (j >= e || !IsOp(m_t[j], "(") || !(IsName(m_t[j - 1], "string"))) return std::nullopt;
            size_t close = CloseOf(j, e);
            std::vector<Range> args = SplitArguments(j + 1, close);
            i = close + 1;
            if (args.empty()) return std::string();
            return ConstantOf(args[0].b, args[0].e);  // the text, or the characters or bytes of an array
        }
        // A qualified name, possibly called: "Chr(101)", "String.fromCharCode(...)",
        // "Encoding.UTF8.GetString(Convert.FromBase64String("..."))".
        size_t j = i;
        while (j + 2 < e && m_t[j].kind == Tk::Ident && IsOp(m_t[j + 1], ".") && m_t[j + 2].kind == Tk::Ident && !Called(j)) j += 2;
        if (!Called(j)) {
            if (j != i || Dotted(i)) return std::nullopt;
            auto it = m_constants.find(Name(t));
            if (it == m_constants.end() || (i + 1 < e && IsOp(m_t[i + 1], "["))) return std::nullopt;
            ++i;
            return it->second;
        }
        size_t open = j + 1, close = CloseOf(open, e);
        if (close >= e) return std::nullopt;
        std::vector<Range> args = SplitArguments(open + 1, close);
        // A chain of calls before the last: "Base64.getDecoder().decode(...)",
        // "Encoding.GetEncoding(936).GetString(...)".
        static const char* const kFactories[] = {"getdecoder", "getmimedecoder", "geturldecoder", "getencoding"};
        while (close + 2 < e && IsOp(m_t[close + 1], ".") && Called(close + 2) && IsOneOf(m_t[j], kFactories)) {
            j = close + 2;
            open = j + 1;
            close = CloseOf(open, e);
            if (close >= e) return std::nullopt;
            args = SplitArguments(open + 1, close);
        }
        const std::string& name = m_t[j].key;
        std::optional<std::string> out;
        if (name == "chr" || name == "chrw" || name == "chrb" || name == "fromcharcode" || (name == "char" && !Java())) {
            out = std::string();
            for (const Range& a : args) {
                std::optional<long> n = NumberOf(a.b, a.e);
                if (!n || *n < 0 || *n > 0xFFFF) return std::nullopt;
                *out += char(*n & 0xFF);
            }
        } else if (args.size() == 1 && (name == "strreverse")) {
            out = ConstantOf(args[0].b, args[0].e);
            if (out) std::reverse(out->begin(), out->end());
        } else if (args.size() == 3 && name == "replace" && !Dotted(j)) {
            std::optional<std::string> s = ConstantOf(args[0].b, args[0].e), from = ConstantOf(args[1].b, args[1].e),
                                       to = ConstantOf(args[2].b, args[2].e);
            if (s && from && to) out = ReplacedAll(*s, *from, *to);
        } else if (args.size() == 1 && (name == "frombase64string" || name == "decode" || name == "decodebuffer")) {
            std::optional<std::string> s = ConstantOf(args[0].b, args[0].e);
            if (s) out = Base64Decoded(*s);
        } else if (name == "concat" || (args.size() == 1 && (name == "getstring" || name == "valueof" ||
                                                             name == "copyvalueof" || name == "cstr" || name == "lcase" ||
                                                             name == "ucase" || name == "trim"))) {
            out = std::string();
            for (const Range& a : args) {
                std::optional<std::string> s = ConstantOf(a.b, a.e);
                if (!s) return std::nullopt;
                *out += *s;
            }
            if (name == "lcase") *out = Lower(*out);
        }
        i = close + 1;
        return out;
    }

    // "{'e', 'x', 101}": the characters of a char or byte array.
    std::optional<std::string> ArrayConstant(size_t& i, size_t e) const {
        size_t close = CloseOf(i, e);
        std::string out;
        for (const Range& a : SplitArguments(i + 1, close)) {
            if (a.e == a.b + 1 && m_t[a.b].kind == Tk::Str && m_t[a.b].text.size() == 1) {
                out += m_t[a.b].text;
                continue;
            }
            std::optional<long> n = NumberOf(a.b, a.e);
            if (!n) return std::nullopt;
            out += char(*n & 0xFF);
        }
        i = close + 1;
        return out;
    }

    // Whether a text the page spells out, read as code of its language, reaches a sink with
    // the request data known so far.
    std::optional<std::string> SinkInText(PageLanguage language, const std::string& code) const {
        if (m_depth >= 3 || code.size() > 65536) return std::nullopt;
        Reader nested(language, code);
        nested.m_tainted = m_tainted;
        nested.m_depth = m_depth + 1;
        std::optional<RequestSinkFinding> found = nested.Run();
        return found ? std::optional<std::string>(found->sink) : std::nullopt;
    }

    // Whether such a text, read as an expression, is request data: Eval("Request")("x").
    bool TextIsRequestData(const std::string& code) const {
        if (m_depth >= 3 || code.size() > 4096) return false;
        Reader nested(m_lang, code);
        nested.m_tainted = m_tainted;
        nested.m_depth = m_depth + 1;
        for (size_t i = 0; i < nested.m_t.size(); ++i)
            if (nested.SourceAt(i, nested.m_t.size()) || (IsName(nested.m_t[i], "request") && i + 1 == nested.m_t.size()))
                return true;
        return false;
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
            if (Called(i) && !Dotted(i) && t.key == "eval" && !m_functions.count(t.key)) {
                std::optional<std::string> text = ConstantOf(i + 2, CloseOf(i + 1, e));
                if (text && TextIsRequestData(*text)) return true;
            }
            if (Called(i) && ShortSlice(i, e)) {
                i = CloseOf(i + 1, e);
                continue;
            }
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

    // "Mid(s, i, 2)", "s.substring(i, i + 1)": a slice of one or two characters holds no code.
    bool ShortSlice(size_t i, size_t e) const {
        const Token& t = m_t[i];
        if (!(t.key == "mid" || t.key == "left" || t.key == "right" || t.key == "midb" || t.key == "substr")) return false;
        std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, e));
        if (args.size() < 2) return false;
        std::optional<long> n = NumberOf(args.back().b, args.back().e);
        return n && *n >= 0 && *n <= 2;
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
            if (!sink) sink = ObjectSink(i, r);
            if (!sink) sink = ReflectionSink(i, r);
            if (!sink) sink = SiteExecSink(i, r);
            if (sink) return sink;
        }
        return AssignmentSink(r);
    }

    // The arguments of the call at i: in parentheses, or for a Basic statement call the rest.
    bool CallArgumentsTainted(size_t i, const Range& r) const {
        if (Called(i)) return ArgumentsTainted(i + 1, r.e);
        return IsBasic(m_lang) && RestTainted(i + 1, r.e);
    }

    // The kind of object a call's receiver is: a kept variable, or a creation earlier in the chain.
    std::optional<Obj> ReceiverKind(size_t i, const Range& r) const {
        if (!Dotted(i) || !IsObjectMethod(m_t[i])) return std::nullopt;
        size_t dot = i - 1;
        if (m_t[dot - 1].kind == Tk::Ident) {
            auto it = m_objects.find(Name(m_t[dot - 1]));
            if (it != m_objects.end()) return it->second;
        }
        for (size_t j = dot; j > r.b && dot - j < kChainLimit; --j) {
            const Token& t = m_t[j - 1];
            if (t.kind == Tk::End || IsOp(t, "=") || IsOp(t, ";")) break;
            for (const Creator& c : kCreators)
                if (t.key == c.name) return c.kind;
            if (IsPageWriterAt(j - 1, r.e)) return Obj::PageWriter;
            if (IsTextFileOpenerAt(j - 1, r.e)) return Obj::TextStream;
        }
        return std::nullopt;
    }

    static bool IsObjectMethod(const Token& t) {
        return std::any_of(std::begin(kObjSinks), std::end(kObjSinks), [&](const ObjSink& s) { return t.key == s.method; });
    }

    // A method of a known object that evaluates, deserializes, compiles or writes what it is given.
    std::optional<std::string> ObjectSink(size_t i, const Range& r) const {
        const Token& t = m_t[i];
        if (!Dotted(i)) return std::nullopt;
        std::optional<Obj> kind = ReceiverKind(i, r);
        if (!kind) return std::nullopt;
        for (const ObjSink& s : kObjSinks) {
            if (s.kind != *kind || t.key != s.method) continue;
            if (CallArgumentsTainted(i, r)) return std::string(s.sink);
        }
        return std::nullopt;
    }

    // Reflection: a member looked up by a name the request gives, or a member that runs code or a
    // process looked up by a name the page spells out (in pieces, character codes or base64) and
    // invoked with request data.
    std::optional<std::string> ReflectionSink(size_t i, const Range& r) const {
        const Token& t = m_t[i];
        if (!Dotted(i) || !Called(i)) return std::nullopt;
        if (t.key == "invokemember") {
            std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, r.e));
            if (args.empty()) return std::nullopt;
            std::string member = MemberNameOf(args[0]);
            if (member == kRequestNamed) return "reflection";
            if (IsReflectedSink(member) && ArgumentsTainted(i + 1, r.e)) return "reflection: " + member;
            return std::nullopt;
        }
        if (t.key != "invoke" && t.key != "newinstance") return std::nullopt;
        std::string member = InvokedMember(i, r);
        if (member.empty()) return std::nullopt;
        if (member == kRequestNamed) return "reflection";
        if (IsReflectedSink(member) && ArgumentsTainted(i + 1, r.e)) return "reflection: " + member;
        return std::nullopt;
    }

    static bool IsReflectedSink(const std::string& member) {
        return InList(member, kReflectedSinks);
    }

    // The name of a member an argument gives: the request's mark, the lower-case text, or empty.
    std::string MemberNameOf(const Range& a) const {
        if (Tainted(a.b, a.e)) return kRequestNamed;
        std::optional<std::string> c = ConstantOf(a.b, a.e);
        return c ? Lower(*c) : std::string();
    }

    // The member an "invoke" at i calls: a kept method variable, or a lookup earlier in the chain
    // ("getMethod", "getDeclaredMethod", "GetMethod", "getConstructor" of a class spelled out).
    std::string InvokedMember(size_t i, const Range& r) const {
        size_t dot = i - 1;
        if (m_t[dot - 1].kind == Tk::Ident) {
            auto it = m_members.find(Name(m_t[dot - 1]));
            if (it != m_members.end()) return it->second;
        }
        for (size_t j = dot; j > r.b && dot - j < kChainLimit; --j)
            if (std::optional<std::string> m = LookupAt(j - 1, r.e)) return *m;
        return std::string();
    }

    // A member lookup by name at j: what it stands for.
    std::optional<std::string> LookupAt(size_t j, size_t e) const {
        const Token& t = m_t[j];
        if (!Called(j) || !Dotted(j)) return std::nullopt;
        static const char* const kLookups[] = {"getmethod", "getdeclaredmethod", "getmember", "getproperty"};
        if (IsOneOf(t, kLookups)) {
            std::vector<Range> args = SplitArguments(j + 2, CloseOf(j + 1, e));
            if (args.empty()) return std::nullopt;
            return MemberNameOf(args[0]);
        }
        // A constructor of a class spelled out: "Class.forName("java.lang.ProcessBuilder").getConstructor(...)".
        if (t.key == "getconstructor" || t.key == "getdeclaredconstructor" || t.key == "getconstructors") {
            for (size_t k = j; k > 0 && j - k < 40; --k) {
                const Token& c = m_t[k - 1];
                if (c.kind == Tk::End || IsOp(c, ";") || IsOp(c, "=")) break;
                if (!(c.key == "forname" || c.key == "gettype" || c.key == "loadclass") || !Called(k - 1)) continue;
                std::vector<Range> args = SplitArguments(k + 1, CloseOf(k, e));
                if (args.empty()) break;
                std::string cls = MemberNameOf(args[0]);
                if (cls == kRequestNamed) return cls;
                if (cls.size() >= 14 && cls.compare(cls.size() - 14, 14, "processbuilder") == 0) return std::string("start");
                if (cls.size() >= 16 && cls.compare(cls.size() - 16, 16, "processstartinfo") == 0) return std::string("start");
                break;
            }
        }
        return std::nullopt;
    }

    // Names of the sinks that evaluate a text as code of a language, with that language.
    std::optional<std::string> EvaluatedText(PageLanguage language, size_t i, const Range& r) const {
        std::optional<std::string> code;
        if (Called(i)) {
            std::vector<Range> pieces = SplitArguments(i + 2, CloseOf(i + 1, r.e));
            if (!pieces.empty()) code = ConstantOf(pieces[0].b, pieces[0].e);
        } else if (IsBasic(m_lang) && i + 1 < r.e) {
            code = ConstantOf(i + 1, r.e);  // a statement call: the rest, read until it stops being text
        }
        if (!code) return std::nullopt;
        return SinkInText(language, *code);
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
        // A stylesheet from the request: XSLT extension functions call Java methods by name.
        if ((t.key == "newtransformer" || t.key == "newtemplates") && dotted && Called(i) &&
            Mentions(i + 2, CloseOf(i + 1, r.e)))
            return "XSLT stylesheet";
        if (t.key == "command" && dotted && Called(i) && ReceiverIs(i - 1, m_builders) && ArgumentsTainted(i + 1, r.e))
            return "ProcessBuilder";
        if (t.key == "eval" && dotted && Called(i) &&
            (ReceiverIs(i - 1, m_engines) || ChainHas(i - 1, kScriptEngineGetters, r.b)) && ArgumentsTainted(i + 1, r.e))
            return "ScriptEngine.eval";
        static const char* const kDefiners[] = {"defineclass", "defineanonymousclass", "definehiddenclass"};
        if (IsOneOf(t, kDefiners) && Called(i) && ArgumentsTainted(i + 1, r.e)) return "defineClass";
        if (t.key == "eval" && dotted && Called(i) && (ReceiverIs(i - 1, m_engines) || ChainHas(i - 1, kScriptEngineGetters, r.b)))
            if (std::optional<std::string> sink = EvaluatedText(PageLanguage::JScript, i, r)) return sink;
        bool created = CreatedAt(i, r) && Called(i);
        if (created && t.key == "urlclassloader" && ArgumentsTainted(i + 1, r.e)) return "URLClassLoader";
        if (created && (t.key == "objectinputstream" || t.key == "xmldecoder") && ArgumentsTainted(i + 1, r.e))
            return "deserialization";
        if ((t.key == "load" || t.key == "loadlibrary") && Called(i) &&
            (ReceiverNamed(i, "system") || ChainHas(i - 1, kRuntime, r.b)) && ArgumentsTainted(i + 1, r.e))
            return "native library";
        if (t.key == "createvalueexpression" || t.key == "createmethodexpression") {
            std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, r.e));
            if (Called(i) && args.size() >= 2 && Tainted(args[1].b, args[1].e)) return "EL evaluation";
        }
        if (std::optional<std::string> sink = JavaFileWrite(i, r)) return sink;
        // A row set resolves its data source name through JNDI.
        if (t.key == "setdatasourcename" && dotted && Called(i) && ArgumentsTainted(i + 1, r.e)) return "JNDI lookup";
        // Request data handed to a class loaded from a network address.
        static const char* const kNetLoaders[] = {"urlclassloader"};
        if (t.key == "newinstance" && dotted && Called(i) && ChainHas(i - 1, kNetLoaders, r.b) && ArgumentsTainted(i + 1, r.e))
            return "URLClassLoader";
        // java.beans.Expression and Statement call a method by name: new Expression(target, "exec", args).
        if (created && (t.key == "expression" || t.key == "statement")) {
            std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, r.e));
            if (args.size() == 3) {
                std::string member = MemberNameOf(args[1]);
                if (member == kRequestNamed) return "reflection";
                if (IsReflectedSink(member) && Tainted(args[2].b, args[2].e)) return "reflection: " + member;
            }
        }
        return std::nullopt;
    }

    // "new Type(" or "new package.Type(" at the type name i.
    bool CreatedAt(size_t i, const Range& r) const {
        size_t j = i;
        while (j >= r.b + 2 && IsOp(m_t[j - 1], ".") && m_t[j - 2].kind == Tk::Ident) j -= 2;
        return j > r.b && IsName(m_t[j - 1], "new");
    }

    // Files.write, Files.writeString and Files.copy of request data to a path the request names or
    // to a page the server would run.
    std::optional<std::string> JavaFileWrite(size_t i, const Range& r) const {
        const Token& t = m_t[i];
        if (!(t.key == "write" || t.key == "writestring" || t.key == "copy") || !ReceiverNamed(i, "files") || !Called(i))
            return std::nullopt;
        std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, r.e));
        if (args.size() < 2) return std::nullopt;
        // Files.copy(in, path): the data first.
        const Range& path = t.key == "copy" ? args[1] : args[0];
        const Range& data = t.key == "copy" ? args[0] : args[1];
        if (Tainted(data.b, data.e) && PathForCode(path.b, path.e)) return "file write";
        return std::nullopt;
    }

    // A path the request names, or a constant path to a file the server would run as a page.
    bool PathForCode(size_t b, size_t e) const {
        if (Mentions(b, e)) return true;
        for (size_t i = b; i < e; ++i)
            if (m_t[i].kind == Tk::Str && IsPageFileName(m_t[i].text)) return true;
        return false;
    }

    // Whether request data appears anywhere in [b, e), whatever calls it goes through.
    bool Mentions(size_t b, size_t e) const {
        for (size_t i = b; i < e; ++i) {
            if (SourceAt(i, e)) return true;
            if (m_t[i].kind == Tk::Ident && !Dotted(i) && m_tainted.count(Name(m_t[i]))) return true;
        }
        return false;
    }

    // C# and JScript, classic or .NET.
    std::optional<std::string> ScriptSink(size_t i, const Range& r) const {
        if (std::optional<std::string> sink = DotNetSink(i, r)) return sink;
        const Token& t = m_t[i];
        if (t.key == "eval" && !Dotted(i) && Called(i) && ArgumentsTainted(i + 1, r.e)) return "eval";
        if (CallsReturnedEvaluator(i, r)) return "eval";
        bool constructor = (i > r.b && IsName(m_t[i - 1], "new")) || t.text == "Function";
        if (t.key == "function" && constructor && Called(i) && ArgumentsTainted(i + 1, r.e)) return "eval";
        if (ShellMethod(i) && ArgumentsTainted(i + 1, r.e)) return "WScript.Shell";
        if (t.key == "getobject" && !Dotted(i) && Called(i) && ArgumentsTainted(i + 1, r.e)) return "GetObject";
        if (m_lang == PageLanguage::JScript && !Dotted(i) && Called(i) && (t.key == "eval" || (t.key == "function" && constructor)))
            if (std::optional<std::string> sink = EvaluatedText(PageLanguage::JScript, i, r)) return sink;
        return std::nullopt;
    }

    // "pick()(code)": a page function hands back the evaluator itself, and its result is called.
    bool CallsReturnedEvaluator(size_t i, const Range& r) const {
        if (m_t[i].kind != Tk::Ident || Dotted(i) || !Called(i)) return false;
        auto it = m_functions.find(Name(m_t[i]));
        if (it == m_functions.end() || !it->second.returnsEvaluator) return false;
        size_t close = CloseOf(i + 1, r.e);
        return close + 1 < r.e && IsOp(m_t[close + 1], "(") && ArgumentsTainted(close + 1, r.e);
    }

    std::optional<std::string> BasicSink(size_t i, const Range& r) const {
        if (m_lang == PageLanguage::VbNet) {
            if (std::optional<std::string> sink = DotNetSink(i, r)) return sink;
            if (IsName(m_t[i], "shell") && !Dotted(i) && Called(i) && ArgumentsTainted(i + 1, r.e)) return "Shell";
        }
        const Token& t = m_t[i];
        bool assigned = i + 1 < r.e && IsOp(m_t[i + 1], "=");
        // A page's own function of the name is not the statement.
        // Eval is a function, but a statement may call it and drop the value: "eval code".
        bool evalCall = t.key == "eval" && (Called(i) || i == r.b);
        bool evaluator = !Dotted(i) && !assigned && !m_functions.count(t.key) &&
                         (t.key == "execute" || t.key == "executeglobal" || evalCall);
        if (evaluator && t.key != "eval" && RestTainted(i + 1, r.e)) return t.key == "execute" ? "Execute" : "ExecuteGlobal";
        if (evaluator && t.key == "eval" && (Called(i) ? ArgumentsTainted(i + 1, r.e) : RestTainted(i + 1, r.e))) return "Eval";
        if (evaluator)
            if (std::optional<std::string> sink = EvaluatedText(m_lang, i, r)) return sink;
        if (evaluator && EvaluatesSelfDecodedText(i, r)) return kSelfDecodedSink;
        if (ShellMethod(i) && RestTainted(i + 1, r.e)) return "WScript.Shell";
        if ((t.key == "getobject" || t.key == "getref") && !Dotted(i) && Called(i) && ArgumentsTainted(i + 1, r.e))
            return t.key == "getobject" ? "GetObject" : "GetRef";
        if (t.key == "callbyname" && !Dotted(i) && Called(i)) {
            std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, r.e));
            if (args.size() >= 2 && MemberNameOf(args[1]) == kRequestNamed) return "reflection";
        }
        return std::nullopt;
    }

    // "http.Send "USER a" & vbCrLf & "SITE EXEC " & cmd": an FTP server's SITE EXEC command (the
    // server runs the program it names) carrying request data, sent from the page to a server
    // it talks to in its own protocol.
    std::optional<std::string> SiteExecSink(size_t i, const Range& r) const {
        if (Java() || m_t[i].key != "send" || !Dotted(i)) return std::nullopt;
        size_t b = Called(i) ? i + 2 : i + 1;
        size_t e = Called(i) ? CloseOf(i + 1, r.e) : r.e;
        bool command = std::any_of(m_t.begin() + b, m_t.begin() + e,
                                   [](const Token& t) { return t.kind == Tk::Str && Lower(t.text).find("site exec") != std::string::npos; });
        if (command && Tainted(b, e)) return "FTP SITE EXEC";
        return std::nullopt;
    }

    // "Execute Decode("...")": the evaluator's whole argument is one of the page's own functions
    // picking characters (Mid, Asc, Chr, StrReverse) out of a long text the page carries, so the
    // code that runs is kept unreadable in the page itself. Some vendors hide licence checks
    // that way too, so this is listed for review, not confirmed.
    bool EvaluatesSelfDecodedText(size_t i, const Range& r) const {
        size_t f = i + 1;
        size_t end = r.e;
        if (f < end && IsOp(m_t[f], "(") && CloseOf(f, end) == end - 1) {
            ++f;
            --end;
        }
        if (f >= end || m_t[f].kind != Tk::Ident || !Called(f) || CloseOf(f + 1, end) != end - 1) return false;
        auto it = m_functions.find(Name(m_t[f]));
        if (it == m_functions.end() || !PicksCharacters(it->second)) return false;
        for (const Range& a : SplitArguments(f + 2, end - 1)) {
            std::optional<std::string> text = ConstantOf(a.b, a.e);
            if (text && text->size() >= kHiddenCodeLength) return true;
        }
        return false;
    }

    // The function's body takes its text apart character by character, itself or through
    // another of the page's functions it calls.
    bool PicksCharacters(const Function& f, int depth = 0) const {
        static const char* const kPickers[] = {"mid", "asc", "ascw", "ascb", "chr", "chrw", "strreverse"};
        for (size_t i = f.bodyB; i < std::min(f.bodyE, m_t.size()); ++i) {
            if (IsOneOf(m_t[i], kPickers)) return true;
            if (depth > 0 || m_t[i].kind != Tk::Ident || Dotted(i) || !Called(i) || m_t[i].key == f.name) continue;
            auto callee = m_functions.find(Name(m_t[i]));
            if (callee != m_functions.end() && PicksCharacters(callee->second, depth + 1)) return true;
        }
        return false;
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
        static const char* const kLoads[] = {"load", "loadfrom", "loadfile", "unsafeloadfrom", "reflectiononlyload"};
        if (IsOneOf(t, kLoads) && dotted && Called(i) &&
            (ReceiverNamed(i, "assembly") || ReceiverNamed(i, "currentdomain")) && ArgumentsTainted(i + 1, r.e))
            return "Assembly.Load";
        if (t.key == "executeassembly" && dotted && Called(i) && ArgumentsTainted(i + 1, r.e)) return "Assembly.Load";
        static const char* const kCompilers[] = {"compileassemblyfromsource", "compileassemblyfromfile", "compileassemblyfromdom"};
        if (IsOneOf(t, kCompilers) && Called(i) && ArgumentsTainted(i + 1, r.e)) return "runtime compilation";
        if (t.key == "jscriptevaluate" && Called(i)) {
            if (ArgumentsTainted(i + 1, r.e)) return "eval";
            if (std::optional<std::string> sink = EvaluatedText(PageLanguage::JScript, i, r)) return sink;
        }
        // Scripting hosts: CSharpScript.EvaluateAsync, RunAsync, Create.
        static const char* const kScripts[] = {"evaluateasync", "runasync", "create"};
        if (IsOneOf(t, kScripts) && dotted && Called(i) &&
            (ReceiverNamed(i, "csharpscript") || ReceiverNamed(i, "visualbasicscript")) && ArgumentsTainted(i + 1, r.e))
            return "runtime compilation";
        if (t.key == "callbyname" && Called(i)) {
            std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, r.e));
            if (args.size() >= 2 && MemberNameOf(args[1]) == kRequestNamed) return "reflection";
        }
        // Activator.CreateInstance of a process start description spelled out, with request data.
        if (t.key == "createinstance" && dotted && Called(i)) {
            std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, r.e));
            if (args.size() >= 2 && NamesProcessType(args[0]) && ArgumentsTainted(i + 1, r.e)) return "Process.Start";
        }
        return std::nullopt;
    }

    // "Type.GetType("System.Diagnostics.ProcessStartInfo")" or a variable holding such a type.
    bool NamesProcessType(const Range& a) const {
        for (size_t k = a.b; k < a.e; ++k) {
            if (m_t[k].kind == Tk::Ident && !Called(k) && m_members.count(Name(m_t[k])) &&
                m_members.at(Name(m_t[k])) == "start")
                return true;
            if (!(m_t[k].key == "gettype" || m_t[k].key == "forname") || !Called(k)) continue;
            std::vector<Range> args = SplitArguments(k + 2, CloseOf(k + 1, a.e));
            if (args.empty()) continue;
            std::string cls = MemberNameOf(args[0]);
            if (cls.find("diagnostics.process") != std::string::npos) return true;
        }
        return false;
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
        // JScript .NET: "var name : Type = ...".
        if (m_lang == PageLanguage::JScript && j >= b + 3 && IsOp(m_t[j - 2], ":") && m_t[j - 3].kind == Tk::Ident) return j - 3;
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
        RememberConstant(name, eq, r.e, compound, indexed);
        RememberObject(name, eq + 1, r.e);
    }

    // "sb.append(x)" and "list.add(x)" put request data into the receiver; "for (T v : xs)" and
    // "For Each v In xs" hand each element of request data to v.
    void Accumulate(const Range& r) {
        if (r.e < r.b + 4) return;
        const Token& first = m_t[r.b];
        static const char* const kAdders[] = {"append", "add", "insert", "push", "addrange"};
        if (first.kind == Tk::Ident && IsOp(m_t[r.b + 1], ".") && !Dotted(r.b)) {
            for (size_t i = r.b + 2; i + 1 < r.e; ++i)
                if (IsOneOf(m_t[i], kAdders) && Dotted(i) && ArgumentsTainted(i + 1, r.e)) {
                    m_tainted.insert(Name(first));
                    return;
                }
        }
        if (IsName(first, "for") && IsOp(m_t[r.b + 1], "(")) {
            size_t close = CloseOf(r.b + 1, r.e);
            for (size_t i = r.b + 2; i < close; ++i)
                if (IsOp(m_t[i], ":") && m_t[i - 1].kind == Tk::Ident && Tainted(i + 1, close)) m_tainted.insert(Name(m_t[i - 1]));
        }
        // "while ((line = reader.readLine()) != null)": an assignment inside a test.
        if (!IsBasic(m_lang) && (IsName(first, "while") || IsName(first, "if")))
            for (size_t i = r.b + 1; i + 3 < r.e; ++i)
                if (IsOp(m_t[i], "(") && m_t[i + 1].kind == Tk::Ident && IsOp(m_t[i + 2], "=") && Tainted(i + 3, CloseOf(i, r.e)))
                    m_tainted.insert(Name(m_t[i + 1]));
        if (IsName(first, "for") && IsName(m_t[r.b + 1], "each") && m_t[r.b + 2].kind == Tk::Ident && IsName(m_t[r.b + 3], "in") &&
            Tainted(r.b + 4, r.e))
            m_tainted.insert(Name(m_t[r.b + 2]));
    }

    // A variable given a text the page spells out, or more of it ("s = s & Chr(101)").
    void RememberConstant(const std::string& name, size_t eq, size_t e, bool compound, bool indexed) {
        if (indexed) return;
        std::optional<std::string> value = ConstantOf(eq + 1, e);
        auto it = m_constants.find(name);
        if (compound && value && it != m_constants.end()) {
            if (it->second.size() < 65536) it->second += *value;
        } else if (!compound && value) {
            m_constants[name] = *value;
        } else if (it != m_constants.end()) {
            m_constants.erase(it);
        }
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
        m_objects.erase(name);
        m_members.erase(name);
        for (size_t i = b; i < e; ++i) {
            const Token& t = m_t[i];
            if (t.kind != Tk::Ident) continue;
            for (const Creator& c : kCreators)
                if (t.key == c.name) m_objects[name] = c.kind;
            // A COM object whose name is spelled out in pieces or character codes.
            if ((t.key == "createobject" || t.key == "activexobject" || t.key == "getobject") && Called(i)) {
                std::optional<std::string> prog = ConstantOf(i + 2, CloseOf(i + 1, e));
                std::string l = prog ? Lower(*prog) : std::string();
                if (InList(l, kShellObjects)) m_shells.insert(name);
                if (InList(l, kScriptControls)) m_objects[name] = Obj::ScriptControl;
            }
            if (std::optional<std::string> member = LookupAt(i, e)) m_members[name] = *member;
            if (t.key == "gettype" || t.key == "forname") {
                // A type kept for Activator.CreateInstance.
                Range whole{i, e};
                if (NamesProcessType(whole)) m_members[name] = "start";
            }
            if (IsPageWriterAt(i, e)) m_objects[name] = Obj::PageWriter;
            if (IsTextFileOpenerAt(i, e)) m_objects[name] = Obj::TextStream;
        }
    }

    // "new FileOutputStream(path)", "new FileWriter(path)", ...: a writer of a file the request
    // names or of a page the server would run.
    bool IsPageWriterAt(size_t i, size_t e) const {
        static const char* const kWriters[] = {"fileoutputstream", "filewriter", "printwriter", "printstream", "randomaccessfile"};
        if (!Java() || !IsOneOf(m_t[i], kWriters) || i == 0 || !IsName(m_t[i - 1], "new") || !Called(i)) return false;
        std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, e));
        if (args.empty()) return false;
        // A writer around another stream is judged where that stream is made.
        if (IsName(m_t[args[0].b], "new") && args[0].b + 1 < args[0].e && IsOneOf(m_t[args[0].b + 1], kWriters)) return false;
        return PathForCode(args[0].b, args[0].e);
    }

    // "fso.CreateTextFile(path)" or "fso.OpenTextFile(path, ForWriting)": a text stream onto a
    // file the request names. Opened for reading (the default mode) it writes nothing; a name
    // the page ends with a fixed extension of data (".js", ".html", ".txt") is not code; and a
    // fixed page the page rewrites is how applications keep their settings.
    bool IsTextFileOpenerAt(size_t i, size_t e) const {
        const Token& t = m_t[i];
        if (Java() || !(t.key == "createtextfile" || t.key == "opentextfile") || !Dotted(i) || !Called(i)) return false;
        std::vector<Range> args = SplitArguments(i + 2, CloseOf(i + 1, e));
        if (args.empty()) return false;
        if (t.key == "opentextfile" && !OpensForWriting(args)) return false;
        return Mentions(args[0].b, args[0].e) && !EndsWithDataExtension(args[0]);
    }

    // The last literal of a path names a file that is not a page: "dir & name & \".html\"".
    bool EndsWithDataExtension(const Range& path) const {
        for (size_t i = path.e; i > path.b; --i) {
            const Token& t = m_t[i - 1];
            if (t.kind != Tk::Str) continue;
            size_t dot = t.text.rfind('.');
            if (dot == std::string::npos || t.text.size() - dot > 6) return false;
            bool extension = std::all_of(t.text.begin() + dot + 1, t.text.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
            return extension && dot + 1 < t.text.size() && !IsPageFileName(t.text);
        }
        return false;
    }

    // The IO mode of OpenTextFile: 2 (ForWriting) or 8 (ForAppending), by number or by the names
    // scripts give those numbers.
    bool OpensForWriting(const std::vector<Range>& args) const {
        if (args.size() < 2 || args[1].e != args[1].b + 1) return false;
        const Token& mode = m_t[args[1].b];
        if (mode.kind == Tk::Num) return mode.key == "2" || mode.key == "8";
        return mode.kind == Tk::Ident && (mode.key.find("writ") != std::string::npos || mode.key.find("append") != std::string::npos);
    }

    template <size_t N>
    static bool InList(const std::string& s, const char* const (&names)[N]) {
        return std::any_of(std::begin(names), std::end(names), [&](const char* x) { return s == x; });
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
    std::map<std::string, Obj> m_objects;           // other objects whose methods are sinks
    std::map<std::string, std::string> m_constants;  // variables holding a text the page spells out
    std::map<std::string, std::string> m_members;    // reflected members: the name they stand for
    int m_depth = 0;                                 // code read from a text the page evaluates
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

// The text of an XML element as the JSP compiler gets it: character and entity references
// resolved, CDATA sections taken as they stand.
std::string XmlElementText(std::string_view raw) {
    static const std::pair<const char*, char> kEntities[] = {{"lt;", '<'}, {"gt;", '>'}, {"amp;", '&'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        if (raw.substr(i, 9) == "<![CDATA[") {
            size_t close = raw.find("]]>", i + 9);
            size_t end = close == std::string_view::npos ? raw.size() : close;
            out.append(raw.substr(i + 9, end - i - 9));
            i = close == std::string_view::npos ? raw.size() : close + 3;
            continue;
        }
        if (raw[i] != '&') {
            out += raw[i++];
            continue;
        }
        size_t semi = raw.find(';', i);
        std::string_view ref = raw.substr(i + 1, semi == std::string_view::npos ? 0 : semi - i);
        bool done = false;
        if (ref.size() > 2 && ref[0] == '#') {
            bool hex = ref[1] == 'x' || ref[1] == 'X';
            unsigned long code = std::strtoul(std::string(ref.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10);
            if (code > 0 && code < 0x80) {
                out += char(code);
                done = true;
            }
        }
        for (const auto& [name, c] : kEntities)
            if (!done && ref == name) {
                out += c;
                done = true;
            }
        if (!done) {
            out += raw[i++];
            continue;
        }
        i = semi + 1;
    }
    return out;
}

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
            blocks.Add(PageLanguage::Java, XmlElementText(page.substr(tagEnd + 1, e - tagEnd - 1)));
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
    // IIS can be told to run a folder's own web.config through the ASP engine; then the server
    // code it carries runs like a page's.
    std::string name = Lower(slash == std::string_view::npos ? path : path.substr(slash + 1));
    if (name == "web.config") return PageKind::ClassicAsp;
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

bool PageSinkIsDualUse(const RequestSinkFinding& finding) {
    return finding.sink == kTextStreamSink || finding.sink == kSelfDecodedSink;
}

std::string PageRequestSinkDescription(PageKind kind, const RequestSinkFinding& finding) {
    return std::string(KindName(kind)) + " page passes request data to " + finding.sink;
}
