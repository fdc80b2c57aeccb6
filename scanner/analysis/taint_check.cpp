// The request-to-sink check. The text is cut into statements at ";", "{" and "}" and read once
// from top to bottom: an assignment marks its target as carrying request data or clears it,
// and every call is checked against the sinks. The reading errs towards silence: a value that
// passes through a function not known to hand its argument back, a comparison, arithmetic or
// a whitelist check (in_array and the like) no longer counts as request data, an include must
// take its whole path from the request, and a dynamic method call needs request data for both
// its name and an argument. Functions of the text that hand an argument back or pass it to a
// sink are found first and then treated like the built-in ones.
#include "analysis/taint_check.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <vector>

#include "analysis/php_constant_fold.h"
#include "analysis/php_tokens.h"
#include "analysis/taint_tables.h"

namespace {

constexpr size_t kStatementTextLimit = 200;
// Closure and constructor bodies read with their parameters tainted, per reading of a text: each
// covers the body, so a text of many nested closures or constructions would otherwise cost its
// length times their number.
constexpr size_t kBodyReadings = 64;

struct Range {
    size_t b;
    size_t e;
    bool empty() const { return b >= e; }
};

// Matching brackets and the statements of one token list.
struct Layout {
    std::vector<size_t> close;  // for "(" and "[": the matching index, or the statement's end
    std::vector<size_t> brace;  // for "{": the matching "}" index, or the end
    std::vector<Range> statements;
};

bool IsOp(const PhpToken& t, std::string_view op) { return t.kind == PhpTok::Op && t.text == op; }
bool IsIdent(const PhpToken& t, std::string_view name) { return t.kind == PhpTok::Ident && t.text == name; }
bool IsStatementEnd(const PhpToken& t) { return IsOp(t, ";") || IsOp(t, "{") || IsOp(t, "}"); }

Layout BuildLayout(const std::vector<PhpToken>& t) {
    Layout l;
    size_t n = t.size();
    l.close.assign(n, n);
    l.brace.assign(n, n);
    std::vector<size_t> open;
    std::vector<size_t> braces;
    size_t start = 0;
    for (size_t i = 0; i < n; ++i) {
        const PhpToken& tok = t[i];
        bool nameBrace = IsOp(tok, "{") && i > 0 && IsOp(t[i - 1], "$");  // ${'na' . 'me'}: no block
        if (IsOp(tok, "(") || IsOp(tok, "[") || nameBrace) {
            open.push_back(i);
        } else if (IsOp(tok, "}") && !open.empty() && IsOp(t[open.back()], "{")) {
            l.close[open.back()] = l.brace[open.back()] = i;
            open.pop_back();
        } else if (IsOp(tok, ")") || IsOp(tok, "]")) {
            char want = tok.text[0] == ')' ? '(' : '[';
            while (!open.empty()) {
                size_t o = open.back();
                open.pop_back();
                l.close[o] = i;
                if (t[o].text[0] == want) break;
            }
        } else if (IsStatementEnd(tok)) {
            for (size_t o : open) l.close[o] = i;
            open.clear();
            if (IsOp(tok, "{")) braces.push_back(i);
            if (IsOp(tok, "}") && !braces.empty()) {
                l.brace[braces.back()] = i;
                braces.pop_back();
            }
            if (start < i) l.statements.push_back({start, i});
            start = i + 1;
        }
    }
    for (size_t o : open) l.close[o] = n;
    if (start < n) l.statements.push_back({start, n});
    return l;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Whether code (a created function's body, a dropped file) reaches a sink when the named
// variables hold request data; the code is read in a fresh analysis of its own.
bool CodeReachesSink(const std::string& code, const std::vector<std::string>& tainted);

class Analysis {
public:
    Analysis(std::string_view text, const std::vector<PhpToken>& t, const Layout& l) : m_text(text), m_t(t), m_l(l) {}

    // Functions of the text that hand an argument back or pass it to a sink.
    void LearnUserFunctions() {
        std::string className;
        size_t classEnd = 0;
        for (size_t i = 0; i + 2 < m_t.size(); ++i) {
            if (IsIdent(m_t[i], "class") && m_t[i + 1].kind == PhpTok::Ident) {
                size_t open = i + 2;
                while (open < m_t.size() && !IsOp(m_t[open], "{") && !IsOp(m_t[open], ";")) ++open;
                if (open < m_t.size() && IsOp(m_t[open], "{")) {
                    className = m_t[i + 1].text;
                    classEnd = m_l.brace[open];
                }
                continue;
            }
            if (!IsIdent(m_t[i], "function")) continue;
            bool named = m_t[i + 1].kind == PhpTok::Ident && IsOp(m_t[i + 2], "(");
            size_t paren = named ? i + 2 : i + 1;
            if (!IsOp(m_t[paren], "(")) continue;
            size_t paramsEnd = m_l.close[paren];
            size_t body = paramsEnd + 1;
            while (body < m_t.size() && !IsOp(m_t[body], "{") && !IsOp(m_t[body], ";")) ++body;
            if (body >= m_t.size() || !IsOp(m_t[body], "{")) continue;
            Function f{{paren + 1, paramsEnd}, {body + 1, m_l.brace[body]}};
            if (!named) {
                m_closures[m_l.brace[body]] = Closure{i, f};
                m_closureAt[i] = m_l.brace[body];
                continue;
            }
            const std::string& name = m_t[i + 1].text;
            LearnFunction(name, f.params, f.body);
            if (i < classEnd && kMagicMethods.count(name) && RunsProperty(f.body)) m_magicRunner = true;
            if (i < classEnd && (name == "__construct" || name == className)) m_constructors[className] = f;
        }
    }

    // Properties of objects, and variables that functions import with "global", that hold
    // request data at any point: methods and functions may read them before the statement that
    // fills them comes in the text.
    std::set<std::string> SharedKeysTainted() const {
        std::set<std::string> keys;
        for (const std::string& key : m_tainted)
            if (key.find("->") != std::string::npos || m_globals.count(key)) keys.insert(key);
        return keys;
    }
    void SeedSharedKeys(const std::set<std::string>& keys) {
        for (const std::string& key : keys) Taint(key);
        m_sticky = keys;
    }

    std::optional<RequestSinkFinding> Run(Range span) {
        for (const Range& s : m_l.statements) {
            if (s.b < span.b || s.e > span.e) continue;
            if (auto found = Statement(s)) return found;
        }
        return std::nullopt;
    }

    bool ReturnsRequestData() const { return m_returnsTainted; }
    bool ReturnsRemoteAnswer() const { return m_returnsAnswer; }
    // The variable holds nothing but request data.
    void Taint(const std::string& key) {
        m_tainted.insert(key);
        m_whole.insert(key);
        m_leading.insert(key);
    }
    void ShareFunctions(const Analysis& from) {
        m_passThrough = from.m_passThrough;
        m_sinkFunctions = from.m_sinkFunctions;
        m_runnerMethods = from.m_runnerMethods;
        m_answerFunctions = from.m_answerFunctions;
        m_fetchFunctions = from.m_fetchFunctions;
    }
    bool ReturnsDownload() const { return m_returnsDownload; }
    // The variables hold the address a function fetches (its parameters, read on their own).
    void TakeAddresses(Range params) {
        for (size_t i = params.b; i < params.e; ++i)
            if (m_t[i].kind == PhpTok::Var) m_addressVars.insert(m_t[i].text);
    }

private:
    std::string_view m_text;
    const std::vector<PhpToken>& m_t;
    const Layout& m_l;
    std::set<std::string> m_tainted;                 // variables (and "var->prop") holding request data
    std::set<std::string> m_whole;                   // those of them holding nothing but request data
    std::set<std::string> m_leading;                 // those of them starting with request data
    std::map<std::string, std::string> m_literal;    // variables holding a constant string
    std::set<std::string> m_phpWriters;              // handles of files opened under a request or PHP name
    std::set<std::string> m_requestNamedWriters;     // handles of files whose name the request gives
    std::set<std::string> m_decodedRequest;          // variables built from request data run through a decoder
    std::set<std::string> m_checkedSources;          // request keys checked against a whitelist
    std::set<std::string> m_passThrough;             // user functions handing an argument back
    std::set<std::string> m_sinkFunctions;           // user functions passing an argument to a sink
    std::set<std::string> m_runnerMethods;           // those of them that run it as code or a command
    std::set<std::string> m_answerFunctions;         // user functions returning a remote's answer to request data
    std::set<std::string> m_sockets;                 // handles of opened network connections
    std::set<std::string> m_sending;                 // curl handles and sockets carrying request data out
    std::set<std::string> m_keepsAnswer;             // curl handles told to return the answer, not print it
    std::set<std::string> m_answers;                 // variables holding what a remote answered
    std::set<std::string> m_runnerObjects;           // reflections of a runner ("new ReflectionFunction('system')")
    bool m_outputRunner = false;                     // an output buffer handed to a runner (ob_start('assert'))
    bool m_magicRunner = false;                      // a destructor or wake-up method running a property
    std::set<std::string> m_requestQueries;          // statements of queries built from request data
    std::vector<std::pair<size_t, std::string>> m_switchedOn;  // request variables a switch sends to fixed cases, by body end
    std::set<std::string> m_addressVars;             // parameters read as the address their function fetches
    std::set<std::string> m_fetchFunctions;          // user functions returning what the address they get serves
    std::set<std::string> m_fetchHandles;            // curl handles pointed at a fixed address
    std::set<std::string> m_downloads;               // variables holding what a fixed address served
    std::set<std::string> m_scriptPaths;             // variables naming a script file
    std::set<std::string> m_scriptHandles;           // handles of script files opened for writing
    std::set<std::string> m_serverCopies;            // variables holding a whole server array ($r = $_SERVER)
    std::set<std::string> m_received;                // variables holding what an opened connection sent
    bool m_returnsTainted = false;
    bool m_returnsAnswer = false;
    bool m_returnsDownload = false;

    struct Function {
        Range params;
        Range body;
    };
    struct Closure {
        size_t keyword;  // the "function" token
        Function f;
    };
    std::map<std::string, Function> m_constructors;  // by class name
    std::map<size_t, Closure> m_closures;             // anonymous functions by the index of their closing brace
    std::map<size_t, size_t> m_closureAt;             // the same by their "function" token
    size_t m_bodyReadings = 0;
    std::set<std::string> m_sinkClosures;             // variables holding a closure that passes an argument to a sink
    std::set<std::string> m_globals;                  // names imported with "global" somewhere
    std::set<std::string> m_sticky;                   // shared keys known to hold request data at some point

    // Whether the body reaches a sink when its parameters hold request data; what the enclosing
    // code holds at that point is seen too (closures import it with "use").
    bool BodyReachesSink(const Function& f) {
        if (++m_bodyReadings > kBodyReadings) return false;
        Analysis inner(m_text, m_t, m_l);
        inner.ShareFunctions(*this);
        inner.m_tainted = m_tainted;
        inner.m_whole = m_whole;
        inner.m_leading = m_leading;
        for (size_t i = f.params.b; i < f.params.e; ++i)
            if (m_t[i].kind == PhpTok::Var) inner.Taint(m_t[i].text);
        return inner.Run(f.body).has_value();
    }

    // new Name(request data): what its constructor stores from its parameters.
    void Construct(size_t i, Range s) {
        if (!IsIdent(m_t[i], "new") || i + 2 >= s.e || m_t[i + 1].kind != PhpTok::Ident || !IsOp(m_t[i + 2], "(")) return;
        auto ctor = m_constructors.find(m_t[i + 1].text);
        if (ctor == m_constructors.end() || !AnyTainted(Args(i + 2)) || ++m_bodyReadings > kBodyReadings) return;
        Analysis inner(m_text, m_t, m_l);
        inner.ShareFunctions(*this);
        for (size_t j = ctor->second.params.b; j < ctor->second.params.e; ++j)
            if (m_t[j].kind == PhpTok::Var) inner.Taint(m_t[j].text);
        inner.Run(ctor->second.body);
        for (const std::string& key : inner.m_tainted)
            if (key.rfind("this->", 0) == 0) Taint(key);
    }

    // The part of a statement around an anonymous function handed to a callback: its data
    // arguments stand before "function" or after the closing brace.
    std::optional<RequestSinkFinding> ClosureCallback(Range s) {
        if (s.b == 0) return std::nullopt;
        auto it = m_closures.find(s.b - 1);
        if (it == m_closures.end()) return std::nullopt;
        const Closure& c = it->second;
        size_t open = c.keyword;
        int depth = 0;
        while (open-- > 0) {
            if (IsOp(m_t[open], ")")) ++depth;
            if (IsOp(m_t[open], "(") && depth-- == 0) break;
            if (IsStatementEnd(m_t[open])) return std::nullopt;
        }
        if (open == 0 || open >= c.keyword || m_t[open - 1].kind != PhpTok::Ident ||
            !kCallbackArgument.count(m_t[open - 1].text))
            return std::nullopt;
        if (!Tainted({open + 1, c.keyword}) && !Tainted(s)) return std::nullopt;
        if (!BodyReachesSink(c.f)) return std::nullopt;
        return RequestSinkFinding{"callback", StatementText({open - 1, s.e})};
    }

    // A method body running one of its object's properties as code or a command: what
    // unserialize() builds from request data sets every property.
    bool RunsProperty(Range body) {
        Analysis inner(m_text, m_t, m_l);
        inner.ShareFunctions(*this);
        for (size_t j = body.b; j + 2 < body.e; ++j)
            if (m_t[j].kind == PhpTok::Var && m_t[j].text == "this" && IsOp(m_t[j + 1], "->") &&
                m_t[j + 2].kind == PhpTok::Ident)
                inner.Taint("this->" + m_t[j + 2].text);
        auto found = inner.Run(body);
        return found && (found->sink == "eval" || found->sink == "command" || found->sink == "variable function");
    }

    void LearnFunction(const std::string& name, Range params, Range body) {
        Analysis inner(m_text, m_t, m_l);
        inner.ShareFunctions(*this);
        for (size_t i = params.b; i < params.e; ++i)
            if (m_t[i].kind == PhpTok::Var) inner.Taint(m_t[i].text);
        if (auto found = inner.Run(body)) {
            m_sinkFunctions.insert(name);
            if (found->sink == "eval" || found->sink == "command") m_runnerMethods.insert(name);
        }
        if (inner.ReturnsRequestData()) m_passThrough.insert(name);
        if (inner.ReturnsRemoteAnswer()) m_answerFunctions.insert(name);
        if (!Fetches(body)) return;
        Analysis fetcher(m_text, m_t, m_l);
        fetcher.ShareFunctions(*this);
        fetcher.TakeAddresses(params);
        fetcher.Run(body);
        if (fetcher.ReturnsDownload()) m_fetchFunctions.insert(name);
    }

    bool Fetches(Range body) const {
        for (size_t i = body.b; i < body.e; ++i)
            if (m_t[i].kind == PhpTok::Ident && (m_t[i].text == "curl_exec" || m_t[i].text == "file_get_contents" ||
                                                 m_t[i].text == "file" || m_fetchFunctions.count(m_t[i].text)))
                return true;
        return false;
    }

    // ---- statements ----

    std::optional<RequestSinkFinding> Statement(Range s) {
        if (auto found = ClosureCallback(s)) return found;
        if (IsIdent(m_t[s.b], "global"))
            for (size_t i = s.b + 1; i < s.e; ++i)
                if (m_t[i].kind == PhpTok::Var) m_globals.insert(m_t[i].text);
        for (size_t i = s.b; i < s.e; ++i) Construct(i, s);
        MarkWhitelistChecks(s);
        TaintForeach(s);
        Assignments(s);
        TrackRemoteCalls(s);
        TrackOutputRunner(s);
        if (IsIdent(m_t[s.b], "return") && Tainted({s.b + 1, s.e})) m_returnsTainted = true;
        if (IsIdent(m_t[s.b], "return") && RemoteAnswer({s.b + 1, s.e})) m_returnsAnswer = true;
        TrackFetchHandles(s);
        if (IsIdent(m_t[s.b], "return") && Downloaded({s.b + 1, s.e})) m_returnsDownload = true;
        std::string sink = FindSink(s);
        if (sink.empty()) return std::nullopt;
        return RequestSinkFinding{sink, StatementText(s)};
    }

    std::string StatementText(Range s) const {
        size_t from = m_t[s.b].offset;
        size_t to = s.e < m_t.size() ? m_t[s.e].offset + 1 : m_text.size();
        std::string out;
        bool space = false;
        for (size_t i = from; i < to && i < m_text.size() && out.size() < kStatementTextLimit; ++i) {
            unsigned char c = static_cast<unsigned char>(m_text[i]);
            if (std::isspace(c)) {
                space = !out.empty();
                continue;
            }
            if (space) out += ' ';
            space = false;
            out += static_cast<char>(c);
        }
        return out;
    }

    // A value compared with a whitelist no longer counts as request data; so does one a switch
    // sends only into branches for fixed cases.
    void MarkWhitelistChecks(Range s) {
        if (IsIdent(m_t[s.b], "switch") && s.b + 3 < s.e && IsOp(m_t[s.b + 1], "(") && m_t[s.b + 2].kind == PhpTok::Var &&
            m_l.close[s.b + 1] == s.b + 3 && m_tainted.count(m_t[s.b + 2].text) && SwitchHasFixedCases(s.e)) {
            m_tainted.erase(m_t[s.b + 2].text);
            m_switchedOn.push_back({m_l.brace[s.e], m_t[s.b + 2].text});
        }
        // the default branch gets any value
        for (size_t i = s.b; i + 1 < s.e; ++i) {
            if (!IsIdent(m_t[i], "default") || !IsOp(m_t[i + 1], ":")) continue;
            for (const auto& [end, name] : m_switchedOn)
                if (i < end) m_tainted.insert(name);
        }
        for (size_t i = s.b; i + 1 < s.e; ++i) {
            if (m_t[i].kind != PhpTok::Ident || !IsOp(m_t[i + 1], "(") || !kWhitelistChecks.count(m_t[i].text)) continue;
            std::vector<Range> args = Args(i + 1);
            size_t which = m_t[i].text == "preg_match" || m_t[i].text == "method_exists" ? 1 : 0;
            if (which >= args.size()) continue;
            Range a = args[which];
            if (a.e - a.b == 1 && m_t[a.b].kind == PhpTok::Var) m_tainted.erase(m_t[a.b].text);
            std::string key = SourceKey(a.b);
            if (!key.empty()) m_checkedSources.insert(key);
        }
    }

    // The switch body opening at brace: every label a literal.
    bool SwitchHasFixedCases(size_t brace) const {
        if (brace >= m_t.size() || !IsOp(m_t[brace], "{")) return false;
        size_t end = std::min(m_l.brace[brace], m_t.size());
        bool any = false;
        for (size_t j = brace + 1; j < end; ++j) {
            if (!IsIdent(m_t[j], "case")) continue;
            if (j + 1 >= end || (m_t[j + 1].kind != PhpTok::Str && m_t[j + 1].kind != PhpTok::Num)) return false;
            any = true;
        }
        return any;
    }

    void TaintForeach(Range s) {
        for (size_t i = s.b; i + 1 < s.e; ++i) {
            if (!IsIdent(m_t[i], "foreach") || !IsOp(m_t[i + 1], "(")) continue;
            size_t end = std::min(m_l.close[i + 1], s.e);
            size_t as = i + 2;
            while (as < end && !IsIdent(m_t[as], "as")) ++as;
            if (as >= end) continue;
            bool answer = RemoteAnswer({i + 2, as});
            if (!answer && !Tainted({i + 2, as})) continue;
            for (size_t j = as + 1; j < end; ++j) {
                if (m_t[j].kind != PhpTok::Var) continue;
                if (answer)
                    m_answers.insert(m_t[j].text);
                else
                    Taint(m_t[j].text);
            }
        }
    }

    void Assignments(Range s) {
        for (size_t i = s.b; i < s.e; ++i) {
            const PhpToken& tok = m_t[i];
            if (tok.kind == PhpTok::Ident && tok.text == "parse_str" && i + 1 < s.e && IsOp(m_t[i + 1], "(")) {
                std::vector<Range> args = Args(i + 1);
                if (args.size() == 2 && Tainted(args[0]) && m_t[args[1].b].kind == PhpTok::Var)
                    Taint(m_t[args[1].b].text);
            }
            if (tok.kind != PhpTok::Op || (tok.text != "=" && tok.text != ".=" && tok.text != "?\?=")) continue;
            if (i == s.b) continue;
            Range rhs = RightSide(i + 1, s.e);
            Assign(i, rhs, tok.text == "=");
        }
    }

    // The expression right of an assignment: up to the statement's end, an unmatched closing
    // bracket, a comma of the enclosing list, or a low-precedence "and"/"or"/"xor".
    Range RightSide(size_t b, size_t e) const {
        size_t i = b;
        while (i < e) {
            const PhpToken& tok = m_t[i];
            if (IsOp(tok, "(") || IsOp(tok, "[")) {
                i = m_l.close[i] + 1;
                continue;
            }
            if (IsOp(tok, ")") || IsOp(tok, "]") || IsOp(tok, ",")) break;
            if (tok.kind == PhpTok::Ident && (tok.text == "and" || tok.text == "or" || tok.text == "xor" || tok.text == "as"))
                break;
            ++i;
        }
        return {b, std::min(i, e)};
    }

    void Assign(size_t op, Range rhs, bool replace) {
        size_t lhs = op - 1;
        // Destructuring: list($a, $b) = ... or [$a, $b] = ...
        if (IsOp(m_t[lhs], ")") || IsOp(m_t[lhs], "]")) {
            size_t open = OpenerOf(lhs);
            bool list = open < lhs && (IsOp(m_t[open], "[") ? !IsIndexOpen(open) : open > 0 && IsIdent(m_t[open - 1], "list"));
            if (list) {
                if (Tainted(rhs))
                    for (size_t j = open + 1; j < lhs; ++j)
                        if (m_t[j].kind == PhpTok::Var) Taint(m_t[j].text);
                return;
            }
        }
        std::string key = TargetKey(lhs);
        if (key.empty()) return;
        bool tainted = Tainted(rhs);
        bool whole = tainted && WhollyTainted(rhs) && (replace || m_whole.count(key));
        if (m_sticky.count(key)) {
            // filled elsewhere with request data, in an order the text does not show
        } else if (tainted)
            m_tainted.insert(key);
        else if (replace && !rhs.empty())
            m_tainted.erase(key);
        if (whole)
            m_whole.insert(key);
        else if ((replace || !tainted) && !m_sticky.count(key))
            m_whole.erase(key);
        if (replace && LeadingTainted(rhs))
            m_leading.insert(key);
        else if (replace && !m_sticky.count(key))
            m_leading.erase(key);
        UpdateLiteral(key, rhs, replace);
        if (std::optional<std::string> element = AssignedElement(lhs)) UpdateLiteral(*element, rhs, replace);
        if (replace) UpdateWriter(key, rhs);
        UpdateDecodedRequest(key, rhs, replace);
        UpdateRemote(key, rhs, replace);
        UpdateDownload(key, rhs, replace);
        if (replace) UpdateServerCopy(key, rhs);
        if (Received(rhs))
            m_received.insert(key);
        else if (replace)
            m_received.erase(key);
        if (replace) UpdateClosure(key, rhs);
        if (replace) UpdateRunnerObject(key, rhs);
        if (replace) UpdateRequestQuery(key, rhs);
        size_t arrow = key.find("->");
        if (tainted && arrow != std::string::npos && key.compare(0, arrow, "this") != 0)
            m_tainted.insert("this" + key.substr(arrow));
    }

    // The element key of a target "$a[<constant>]" ending at last.
    std::optional<std::string> AssignedElement(size_t last) const {
        if (!IsOp(m_t[last], "]")) return std::nullopt;
        size_t open = OpenerOf(last);
        if (open == last || open == 0 || m_t[open - 1].kind != PhpTok::Var) return std::nullopt;
        return ElementKey(open - 1);
    }

    // $stmt = $db->query("... {$request} ..."): its rows carry request data.
    void UpdateRequestQuery(const std::string& key, Range rhs) {
        m_requestQueries.erase(key);
        for (size_t i = rhs.b; i + 2 < rhs.e; ++i)
            if (IsOp(m_t[i], "->") && (IsIdent(m_t[i + 1], "query") || IsIdent(m_t[i + 1], "prepare")) &&
                IsOp(m_t[i + 2], "(") && AnyTainted(Args(i + 2)))
                m_requestQueries.insert(key);
    }

    // $r = new ReflectionFunction('system'): invoking $r runs its arguments.
    void UpdateRunnerObject(const std::string& key, Range rhs) {
        m_runnerObjects.erase(key);
        if (rhs.e - rhs.b < 4 || !IsIdent(m_t[rhs.b], "new") || !IsOp(m_t[rhs.b + 2], "(")) return;
        const std::string& cls = m_t[rhs.b + 1].text;
        if (cls != "reflectionfunction" && cls != "reflectionmethod") return;
        std::vector<Range> args = Args(rhs.b + 2);
        if (!args.empty() && NamesRunner(args.back())) m_runnerObjects.insert(key);
    }

    // $f = function ($x) { ...sink($x)... }: calling $f with request data reaches that sink.
    void UpdateClosure(const std::string& key, Range rhs) {
        m_sinkClosures.erase(key);
        if (CreatedRunner(rhs)) m_sinkClosures.insert(key);
        if (rhs.empty() || !IsIdent(m_t[rhs.b], "function")) return;
        auto at = m_closureAt.find(rhs.b);
        if (at != m_closureAt.end() && BodyReachesSink(m_closures.at(at->second).f)) m_sinkClosures.insert(key);
    }

    void UpdateLiteral(const std::string& key, Range rhs, bool replace) {
        std::optional<std::string> value = ConstantString(rhs);
        if (!value) {
            m_literal.erase(key);
            return;
        }
        if (replace)
            m_literal[key] = *value;
        else if (auto it = m_literal.find(key); it != m_literal.end())
            it->second += *value;
    }

    void UpdateWriter(const std::string& key, Range rhs) {
        m_phpWriters.erase(key);
        m_requestNamedWriters.erase(key);
        size_t i = rhs.b;
        while (i < rhs.e && IsOp(m_t[i], "@")) ++i;
        if (i + 1 >= rhs.e || !IsIdent(m_t[i], "fopen") || !IsOp(m_t[i + 1], "(")) return;
        std::vector<Range> args = Args(i + 1);
        if (args.empty()) return;
        if (PhpTargetName(args[0]) || IsOwnFile(args[0])) m_phpWriters.insert(key);
        if (FileNameFromRequest(args[0])) m_requestNamedWriters.insert(key);
    }

    // $buf .= urldecode("%" . substr($hex, $i, 2)): request data unpacked piece by piece.
    void UpdateDecodedRequest(const std::string& key, Range rhs, bool replace) {
        if (DecodedRequestData(rhs))
            m_decodedRequest.insert(key);
        else if (replace && !rhs.empty())
            m_decodedRequest.erase(key);
    }

    // Request data a writer gets through a decoder: the client sent it encoded so that what
    // lands on disk never crossed the wire readable, which an editor saving its form has no need of.
    bool DecodedRequestData(Range r) const {
        if (r.e == r.b + 1 && m_t[r.b].kind == PhpTok::Var) return m_decodedRequest.count(m_t[r.b].text) != 0;
        size_t i = r.b;
        while (i < r.e && IsOp(m_t[i], "@")) ++i;
        return i + 1 < r.e && m_t[i].kind == PhpTok::Ident && IsOp(m_t[i + 1], "(") &&
               (kDecoders.count(m_t[i].text) || kByteDecoders.count(m_t[i].text)) && Tainted({i, r.e});
    }

    // fopen(name, ...) in place of a handle, with a name the request gives.
    bool OpensRequestNamedFile(Range r) const {
        size_t i = r.b;
        while (i < r.e && IsOp(m_t[i], "@")) ++i;
        if (i + 1 >= r.e || !IsIdent(m_t[i], "fopen") || !IsOp(m_t[i + 1], "(")) return false;
        std::vector<Range> args = Args(i + 1);
        return !args.empty() && FileNameFromRequest(args[0]);
    }

    bool WritesRequestNamedFile(const std::string& name, const std::vector<Range>& args) const {
        if (args.size() < 2) return false;
        if (name == "file_put_contents") return FileNameFromRequest(args[0]);
        if (name != "fwrite" && name != "fputs") return false;
        if (m_t[args[0].b].kind == PhpTok::Var && args[0].e == args[0].b + 1)
            return m_requestNamedWriters.count(m_t[args[0].b].text) != 0;
        return OpensRequestNamedFile(args[0]);
    }

    // ---- relays: request data sent to another host, and its answer shown to the client ----

    void UpdateRemote(const std::string& key, Range rhs, bool replace) {
        bool answer = RemoteAnswer(rhs);
        if (answer)
            m_answers.insert(key);
        else if (replace)
            m_answers.erase(key);
        if (!replace) return;
        m_sockets.erase(key);
        m_sending.erase(key);
        m_keepsAnswer.erase(key);
        size_t i = rhs.b;
        while (i < rhs.e && IsOp(m_t[i], "@")) ++i;
        if (i + 1 >= rhs.e || m_t[i].kind != PhpTok::Ident || !IsOp(m_t[i + 1], "(")) return;
        if (kSocketOpeners.count(m_t[i].text)) m_sockets.insert(key);
        if (m_t[i].text == "curl_init" && AnyTainted(Args(i + 1))) m_sending.insert(key);
    }

    void TrackOutputRunner(Range s) {
        for (size_t i = s.b; i + 1 < s.e; ++i) {
            if (!IsIdent(m_t[i], "ob_start") || !IsOp(m_t[i + 1], "(")) continue;
            std::vector<Range> args = Args(i + 1);
            if (!args.empty() && RunsItsArgument(args[0])) m_outputRunner = true;
        }
    }

    // curl options and socket writes that send request data, and matches taken from an answer.
    void TrackRemoteCalls(Range s) {
        for (size_t i = s.b; i + 1 < s.e; ++i) {
            if (m_t[i].kind != PhpTok::Ident || !IsOp(m_t[i + 1], "(")) continue;
            const std::string& name = m_t[i].text;
            std::vector<Range> args = Args(i + 1);
            if (args.size() < 2) continue;
            if ((name == "preg_match" || name == "preg_match_all") && args.size() >= 3 && RemoteAnswer(args[1]) &&
                m_t[args[2].b].kind == PhpTok::Var)
                m_answers.insert(m_t[args[2].b].text);
            if (m_t[args[0].b].kind != PhpTok::Var) continue;
            const std::string& handle = m_t[args[0].b].text;
            if (name == "curl_setopt" && args.size() >= 3) {
                const PhpToken& option = m_t[args[1].b];
                if (kCurlSendingOptions.count(option.text) && Tainted(args[2])) m_sending.insert(handle);
                if (option.text == "curlopt_returntransfer") m_keepsAnswer.insert(handle);
            } else if (name == "curl_setopt_array") {
                if (Tainted(args[1])) m_sending.insert(handle);
                for (size_t j = args[1].b; j < args[1].e; ++j)
                    if (IsIdent(m_t[j], "curlopt_returntransfer")) m_keepsAnswer.insert(handle);
            } else if (kSocketWriters.count(name) && m_sockets.count(handle) && Tainted(args[1])) {
                m_sending.insert(handle);
            }
        }
    }

    // The request picks the host: the whole address, or all of it after a fixed scheme.
    bool RemoteChosen(Range r) const {
        if (WhollyTainted(r)) return true;
        const PhpToken& first = m_t[r.b];
        if (first.kind == PhpTok::Interp) {
            size_t scheme = first.text.find("://");
            return scheme != std::string::npos && scheme + 3 < first.text.size() && first.text[scheme + 3] == '$' &&
                   Tainted({r.b, r.b + 1});
        }
        if (first.kind != PhpTok::Str || r.b + 2 >= r.e || !IsOp(m_t[r.b + 1], ".")) return false;
        size_t scheme = first.text.find("://");
        if (scheme == std::string::npos || scheme + 3 != first.text.size()) return false;
        return LeadingTainted({r.b + 2, r.e});
    }

    // What a remote answered: read from a connection or handle that carried request data out,
    // fetched from an address the request picked or with a request body, or handed back by such
    // a function of the text. Anything computed from an answer still shows it.
    bool RemoteAnswer(Range r) const {
        if (r.empty()) return false;
        size_t q = TopLevelTernary(r);
        if (q < r.e) {
            bool shortForm = q + 1 < r.e && IsOp(m_t[q + 1], ":");
            return RemoteAnswer({q + 1, r.e}) || (shortForm && RemoteAnswer({r.b, q}));
        }
        if (HasValueKillingOperator(r) || StartsWithNumberCast(r)) return false;
        for (size_t i = r.b; i < r.e; ++i) {
            const PhpToken& tok = m_t[i];
            if (tok.kind == PhpTok::Var && (m_answers.count(tok.text) || m_answers.count(VarKey(i)))) return true;
            if (tok.kind != PhpTok::Ident || i + 1 >= r.e || !IsOp(m_t[i + 1], "(")) continue;
            if (i > 0 && (IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::") || IsIdent(m_t[i - 1], "function"))) continue;
            std::vector<Range> args = Args(i + 1);
            if (args.empty()) continue;
            const std::string& name = tok.text;
            bool handle = m_t[args[0].b].kind == PhpTok::Var && m_sending.count(m_t[args[0].b].text);
            if ((name == "curl_exec" || kSocketReaders.count(name)) && handle) return true;
            if ((name == "file_get_contents" || name == "file") &&
                (RemoteChosen(args[0]) || (args.size() >= 3 && Tainted(args[2]))))
                return true;
            if (m_answerFunctions.count(name) && AnyTainted(args)) return true;
        }
        return false;
    }

    void UpdateServerCopy(const std::string& key, Range rhs) {
        size_t i = rhs.b;
        while (i < rhs.e && (IsOp(m_t[i], "@") || IsOp(m_t[i], "&"))) ++i;
        bool copy = i + 1 == rhs.e && m_t[i].kind == PhpTok::Var &&
                    (kServerArrays.count(m_t[i].text) || m_serverCopies.count(m_t[i].text));
        if (copy)
            m_serverCopies.insert(key);
        else
            m_serverCopies.erase(key);
    }

    // What a connection the page opened sends: a reverse shell's or a bot's orders.
    bool Received(Range r) const {
        if (r.empty() || HasValueKillingOperator(r) || StartsWithNumberCast(r)) return false;
        for (size_t i = r.b; i < r.e; ++i) {
            const PhpToken& tok = m_t[i];
            if (tok.kind == PhpTok::Var && m_received.count(tok.text)) return true;
            if (tok.kind != PhpTok::Ident || !kSocketReaders.count(tok.text) || i + 1 >= r.e || !IsOp(m_t[i + 1], "("))
                continue;
            std::vector<Range> args = Args(i + 1);
            if (!args.empty() && m_t[args[0].b].kind == PhpTok::Var && m_sockets.count(m_t[args[0].b].text)) return true;
        }
        return false;
    }

    // ---- downloads: what a fixed address serves, run as code or saved as a script ----

    void UpdateDownload(const std::string& key, Range rhs, bool replace) {
        if (Downloaded(rhs))
            m_downloads.insert(key);
        else if (replace)
            m_downloads.erase(key);
        if (NamesScript(rhs))
            m_scriptPaths.insert(key);
        else if (replace)
            m_scriptPaths.erase(key);
        if (!replace) return;
        m_fetchHandles.erase(key);
        m_scriptHandles.erase(key);
        size_t i = rhs.b;
        while (i < rhs.e && IsOp(m_t[i], "@")) ++i;
        if (i + 1 >= rhs.e || m_t[i].kind != PhpTok::Ident || !IsOp(m_t[i + 1], "(")) return;
        std::vector<Range> args = Args(i + 1);
        if (args.empty()) return;
        if (m_t[i].text == "curl_init" && IsAddress(args[0])) m_fetchHandles.insert(key);
        if (m_t[i].text == "fopen" && args.size() >= 2 && NamesScript(args[0]) && OpensForWriting(args[1]))
            m_scriptHandles.insert(key);
    }

    bool OpensForWriting(Range mode) const {
        std::optional<std::string> m = ConstantString(mode);
        return m && m->find_first_of("waxc+") != std::string::npos;
    }

    // curl_setopt($h, CURLOPT_URL, address)
    void TrackFetchHandles(Range s) {
        for (size_t i = s.b; i + 1 < s.e; ++i) {
            if (!IsIdent(m_t[i], "curl_setopt") || !IsOp(m_t[i + 1], "(")) continue;
            std::vector<Range> args = Args(i + 1);
            if (args.size() >= 3 && m_t[args[0].b].kind == PhpTok::Var && IsIdent(m_t[args[1].b], "curlopt_url") &&
                IsAddress(args[2]))
                m_fetchHandles.insert(m_t[args[0].b].text);
        }
    }

    // A fixed web address, or the parameter a fetching function is handed one through.
    bool IsAddress(Range r) const {
        if (r.e == r.b + 1 && m_t[r.b].kind == PhpTok::Var && m_addressVars.count(m_t[r.b].text)) return true;
        std::optional<std::string> text = ConstantString(r);
        if (!text) return false;
        std::string lower = Lower(text->substr(0, 8));
        return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("ftp://", 0) == 0;
    }

    static bool ScriptFileName(std::string_view name) {
        static const std::vector<std::string> kExtensions = {".php", ".phtml", ".pht", ".php3", ".php4",
                                                            ".php5", ".php7", ".phar"};
        std::string lower = Lower(std::string(name));
        for (const std::string& ext : kExtensions)
            if (lower.size() > ext.size() && lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0) return true;
        return false;
    }

    // The expression ends in a script file's name: a literal, a variable holding one, or an
    // interpolation ending in either.
    bool NamesScript(Range r) const {
        if (r.empty() || HasValueKillingOperator(r)) return false;
        const PhpToken& last = m_t[r.e - 1];
        if (last.kind == PhpTok::Str) return ScriptFileName(last.text);
        if (last.kind == PhpTok::Var) {
            auto literal = m_literal.find(last.text);
            return m_scriptPaths.count(last.text) || (literal != m_literal.end() && ScriptFileName(literal->second));
        }
        if (last.kind != PhpTok::Interp) return false;
        if (ScriptFileName(last.text)) return true;
        std::vector<std::string> names = InterpolatedNames(last.text);
        if (names.empty()) return false;
        const std::string& name = names.back();
        std::string_view body = last.text;
        if (!body.empty() && body.back() == '}') body.remove_suffix(1);
        if (body.size() < name.size() || body.substr(body.size() - name.size()) != name) return false;
        auto literal = m_literal.find(name);
        return m_scriptPaths.count(name) || (literal != m_literal.end() && ScriptFileName(literal->second));
    }

    // What a fixed address served: fetched by file_get_contents or file, a curl handle pointed
    // at one, or a function of the text fetching the address it is given.
    bool Downloaded(Range r) const {
        if (r.empty() || HasValueKillingOperator(r) || StartsWithNumberCast(r)) return false;
        for (size_t i = r.b; i < r.e; ++i) {
            const PhpToken& tok = m_t[i];
            if (tok.kind == PhpTok::Var && m_downloads.count(tok.text)) return true;
            if (tok.kind != PhpTok::Ident || i + 1 >= r.e || !IsOp(m_t[i + 1], "(")) continue;
            if (i > 0 && (IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::") || IsIdent(m_t[i - 1], "function"))) continue;
            std::vector<Range> args = Args(i + 1);
            if (args.empty()) continue;
            const std::string& name = tok.text;
            if ((name == "file_get_contents" || name == "file") && IsAddress(args[0])) return true;
            if (name == "curl_exec" && m_t[args[0].b].kind == PhpTok::Var && m_fetchHandles.count(m_t[args[0].b].text))
                return true;
            if (m_fetchFunctions.count(name))
                for (const Range& a : args)
                    if (IsAddress(a)) return true;
        }
        return false;
    }

    // Downloaded code run, or saved where the server will run it; orders a connection sent run.
    std::string DownloadSink(const std::string& name, const std::vector<Range>& args) const {
        if ((kCommandFunctions.count(name) || name == "eval" || name == "assert") && Received(args[0]))
            return "received command";
        if ((name == "eval" || name == "assert") && Downloaded(args[0])) return "downloaded code";
        if (args.size() < 2) return {};
        if (name == "file_put_contents" && NamesScript(args[0]) && Downloaded(args[1])) return "downloaded script";
        if ((name == "fwrite" || name == "fputs") && m_t[args[0].b].kind == PhpTok::Var &&
            m_scriptHandles.count(m_t[args[0].b].text) && Downloaded(args[1]))
            return "downloaded script";
        if (name == "copy" && IsAddress(args[0]) && NamesScript(args[1])) return "downloaded script";
        return {};
    }

    // Output of a remote's answer, or a request-carrying curl handle run without being told to
    // return its answer (curl then prints it).
    std::string RelaySink(size_t i, Range s) const {
        const std::string& name = m_t[i].text;
        bool call = i + 1 < s.e && IsOp(m_t[i + 1], "(");
        if (kPrinters.count(name) && RemoteAnswer({i + 1, s.e})) return "relay";
        if (!call || (name != "curl_exec" && name != "fpassthru")) return {};
        std::vector<Range> args = Args(i + 1);
        if (args.empty() || m_t[args[0].b].kind != PhpTok::Var) return {};
        const std::string& handle = m_t[args[0].b].text;
        return m_sending.count(handle) && !m_keepsAnswer.count(handle) ? "relay" : "";
    }

    // The variable an assignment writes: "$a", "$a[...]" (the whole array) or "$a->b".
    std::string TargetKey(size_t last) const {
        size_t i = last;
        while (i > 0 && IsOp(m_t[i], "]")) {
            size_t open = OpenerOf(i);
            if (open == i || open == 0) return {};
            i = open - 1;
        }
        if (m_t[i].kind == PhpTok::Ident && i >= 2 && IsOp(m_t[i - 1], "->") && m_t[i - 2].kind == PhpTok::Var)
            return m_t[i - 2].text + "->" + m_t[i].text;
        if (m_t[i].kind != PhpTok::Var) return {};
        if (i > 0 && (IsOp(m_t[i - 1], "$") || IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::"))) return {};
        return m_t[i].text;
    }

    size_t OpenerOf(size_t closeIdx) const {
        size_t depth = 0;
        for (size_t j = closeIdx + 1; j-- > 0;) {
            if (IsOp(m_t[j], ")") || IsOp(m_t[j], "]")) ++depth;
            if (IsOp(m_t[j], "(") || IsOp(m_t[j], "[")) {
                if (--depth == 0) return j;
            }
            if (IsStatementEnd(m_t[j])) break;
        }
        return closeIdx;
    }

    // "[" that indexes what stands before it (a variable, an element, a call's result).
    bool IsIndexOpen(size_t i) const {
        if (i == 0) return false;
        const PhpToken& p = m_t[i - 1];
        return p.kind == PhpTok::Var || IsOp(p, "]") || IsOp(p, ")") || IsOp(p, "}") || p.kind == PhpTok::Str ||
               p.kind == PhpTok::Interp || (p.kind == PhpTok::Ident && i >= 2 && IsOp(m_t[i - 2], "->"));
    }

    // ---- values ----

    // The request key of a source expression at i ("_GET" or "_GET[name]"), empty for others.
    std::string SourceKey(size_t i) const {
        const PhpToken& tok = m_t[i];
        if (tok.kind != PhpTok::Var) return {};
        std::string index;
        if (i + 2 < m_t.size() && IsOp(m_t[i + 1], "[")) {
            size_t close = m_l.close[i + 1];
            if (close < m_t.size() && close > i + 2)
                index = FoldConstantString(m_text, m_t, i + 2, close, nullptr).value_or(std::string());
        }
        if (kRequestArrays.count(tok.text)) return index.empty() ? tok.text : tok.text + "[" + index + "]";
        bool server = kServerArrays.count(tok.text) || m_serverCopies.count(tok.text);
        if (server && (index.rfind("HTTP_", 0) == 0 || index == "QUERY_STRING"))
            return tok.text + "[" + index + "]";
        if (tok.text == "GLOBALS" && kRequestArrays.count(index)) return index;
        return {};
    }

    bool IsSource(size_t i) const {
        std::string key = SourceKey(i);
        return !key.empty() && !m_checkedSources.count(key);
    }

    // A call at i (a name, or a variable holding one) whose "(" is at open that returns request data.
    bool SourceCall(const std::string& name, size_t open, size_t e) const {
        if (name == "getallheaders" || name == "apache_request_headers") return true;
        if (open + 1 >= e) return false;
        std::vector<Range> args = Args(open);
        if (args.empty()) return false;
        std::optional<std::string> arg = ConstantString(args[0]);
        if (!arg) return false;
        if (kStreamReaders.count(name)) return Lower(*arg) == "php://input";
        if (name == "getenv") return arg->rfind("HTTP_", 0) == 0;
        return false;
    }

    // The function a variable callee at i names through the constant it holds ("$f = 'base64_'
    // . 'decode'; $f(...)"), lower-cased; empty when it holds none.
    std::string CalleeName(size_t i, size_t e) const {
        if (m_t[i].kind != PhpTok::Var || i + 1 >= e || !IsOp(m_t[i + 1], "(")) return {};
        if (i > 0 && (IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::") || IsOp(m_t[i - 1], "$"))) return {};
        auto it = m_literal.find(m_t[i].text);
        if (it == m_literal.end() || it->second.empty() || it->second.size() > 64) return {};
        std::string name = Lower(it->second);
        if (name[0] == '\\') name.erase(0, 1);
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
        return name;
    }

    std::string VarKey(size_t i) const {
        if (i + 2 < m_t.size() && IsOp(m_t[i + 1], "->") && m_t[i + 2].kind == PhpTok::Ident &&
            !(i + 3 < m_t.size() && IsOp(m_t[i + 3], "(")))
            return m_t[i].text + "->" + m_t[i + 2].text;
        return m_t[i].text;
    }

    bool NamesTainted(const std::string& body) const {
        for (const std::string& name : InterpolatedNames(body)) {
            if (kRequestArrays.count(name) || m_tainted.count(name)) return true;
        }
        return false;
    }

    // True when an operator at the top level of r makes its value a number or a truth value.
    bool HasValueKillingOperator(Range r) const {
        for (size_t i = r.b; i < r.e; ++i) {
            const PhpToken& tok = m_t[i];
            if (IsOp(tok, "(") || IsOp(tok, "[")) {
                i = std::max(i, m_l.close[i]);
                continue;
            }
            if (tok.kind == PhpTok::Op && kValueKillingOperators.count(tok.text)) return true;
            if (tok.kind == PhpTok::Ident && (tok.text == "instanceof" || tok.text == "and" || tok.text == "or" ||
                                              tok.text == "xor"))
                return true;
        }
        return false;
    }

    size_t TopLevelTernary(Range r) const {
        for (size_t i = r.b; i < r.e; ++i) {
            if (IsOp(m_t[i], "(") || IsOp(m_t[i], "[")) {
                i = std::max(i, m_l.close[i]);
                continue;
            }
            if (IsOp(m_t[i], "?")) return i;
        }
        return r.e;
    }

    bool StartsWithNumberCast(Range r) const {
        return r.e - r.b >= 3 && IsOp(m_t[r.b], "(") && m_t[r.b + 1].kind == PhpTok::Ident &&
               kNumberCasts.count(m_t[r.b + 1].text) && IsOp(m_t[r.b + 2], ")");
    }

    // Whether the value of the expression r carries request data.
    bool Tainted(Range r) const {
        if (r.empty()) return false;
        size_t q = TopLevelTernary(r);
        if (q < r.e) {
            bool shortForm = q + 1 < r.e && IsOp(m_t[q + 1], ":");
            return Tainted({q + 1, r.e}) || (shortForm && Tainted({r.b, q}));
        }
        if (HasValueKillingOperator(r) || StartsWithNumberCast(r)) return false;
        for (size_t i = r.b; i < r.e; ++i) {
            const PhpToken& tok = m_t[i];
            switch (tok.kind) {
            case PhpTok::Var:
                // a static property (not a method named by a variable) is never one of the page's variables
                if (i > 0 && IsOp(m_t[i - 1], "::") && !(i + 1 < m_t.size() && IsOp(m_t[i + 1], "("))) {
                    i = SkipIndexes(i, r.e);
                    break;
                }
                if (IsSource(i) || m_tainted.count(VarKey(i))) return true;
                if (i > 0 && IsOp(m_t[i - 1], "$")) {
                    // $$name where $name holds "_POST"
                    auto named = m_literal.find(m_t[i].text);
                    if (named != m_literal.end() && kRequestArrays.count(named->second)) return true;
                    break;
                }
                if (std::string callee = CalleeName(i, r.e); !callee.empty()) {
                    if (SourceCall(callee, i + 1, r.e)) return true;
                    if (!kPassThrough.count(callee) && !m_passThrough.count(callee)) i = std::min(m_l.close[i + 1], r.e);
                    break;
                }
                i = SkipIndexes(i, r.e);  // an element picked by request data is not request data
                break;
            case PhpTok::Interp:
            case PhpTok::Backtick:
                if (NamesTainted(tok.text)) return true;
                break;
            case PhpTok::Ident:
                if (i + 1 < r.e && IsOp(m_t[i + 1], "(")) {
                    if (SourceCall(tok.text, i + 1, r.e)) return true;
                    if (!PassesArgumentOn(i)) i = std::min(m_l.close[i + 1], r.e);
                } else if (tok.text == "new" || kNumberCasts.count(tok.text)) {
                    return false;
                }
                break;
            case PhpTok::Op:
                if (tok.text == "->" || tok.text == "::") i = SkipMemberCall(i, r.e);
                if (ComputedSuperglobal(i)) return true;
                break;
            default:
                break;
            }
        }
        return false;
    }

    // ${'_' . $x}: a variable named "_" and something more is one of the request arrays (the
    // other names PHP starts with "_" hold server data a shell does not call).
    bool ComputedSuperglobal(size_t i) const {
        if (!IsOp(m_t[i], "$") || i + 3 >= m_t.size() || !IsOp(m_t[i + 1], "{")) return false;
        const PhpToken& first = m_t[i + 2];
        return first.kind == PhpTok::Str && first.text == "_" && IsOp(m_t[i + 3], ".");
    }

    bool PassesArgumentOn(size_t i) const {
        if (i > 0 && (IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::") || IsIdent(m_t[i - 1], "function"))) return false;
        return kPassThrough.count(m_t[i].text) || m_passThrough.count(m_t[i].text);
    }

    size_t SkipIndexes(size_t i, size_t e) const {
        while (i + 1 < e && IsOp(m_t[i + 1], "[")) i = std::min(m_l.close[i + 1], e);
        return i;
    }

    // A method or static call's arguments are not looked into: "->name(...)" is skipped.
    size_t SkipMemberCall(size_t i, size_t e) const {
        if (i + 2 < e && (m_t[i + 1].kind == PhpTok::Ident || m_t[i + 1].kind == PhpTok::Var) && IsOp(m_t[i + 2], "("))
            return std::min(m_l.close[i + 2], e);
        return i;
    }

    // Tainted, and every piece the top level joins with "." is tainted too.
    bool WhollyTainted(Range r) const {
        if (!Tainted(r)) return false;
        size_t from = r.b;
        for (size_t i = r.b; i <= r.e; ++i) {
            if (i < r.e && (IsOp(m_t[i], "(") || IsOp(m_t[i], "["))) {
                i = std::max(i, m_l.close[i]);
                continue;
            }
            if (i == r.e || IsOp(m_t[i], ".")) {
                if (!Tainted({from, i}) || PartlyTaintedVariable({from, i})) return false;
                from = i + 1;
            }
        }
        return true;
    }

    // The value starts with request data: what follows ("ert" after "ass") does not tie it down,
    // where a fixed start ("handle_" before a request value) does.
    bool LeadingTainted(Range r) const {
        if (!Tainted(r)) return false;
        size_t end = r.e;
        for (size_t i = r.b; i < r.e; ++i) {
            if (IsOp(m_t[i], "(") || IsOp(m_t[i], "[")) {
                i = std::max(i, m_l.close[i]);
                continue;
            }
            if (IsOp(m_t[i], ".")) {
                end = i;
                break;
            }
        }
        Range first{r.b, end};
        if (!Tainted(first)) return false;
        if (!PartlyTaintedVariable(first)) return true;
        size_t v = first.b;
        while (v < first.e && m_t[v].kind != PhpTok::Var) ++v;
        return v < first.e && m_leading.count(VarKey(v));
    }

    // A variable (or its element) that holds request data joined to other text.
    bool PartlyTaintedVariable(Range r) const {
        size_t i = r.b;
        while (i < r.e && (IsOp(m_t[i], "@") || IsOp(m_t[i], "("))) ++i;
        if (i >= r.e || m_t[i].kind != PhpTok::Var || IsSource(i)) return false;
        std::string key = VarKey(i);
        return m_tainted.count(key) && !m_whole.count(key);
    }

    // The string the expression always has: literals, numbers and variables holding one, joined
    // and transformed by the string operators and functions names are built with.
    std::optional<std::string> ConstantString(Range r) const {
        PhpVariableValue variable = [this](size_t i, size_t e, size_t& next) { return LiteralOf(i, e, next); };
        return FoldConstantString(m_text, m_t, r.b, r.e, variable);
    }

    // The constant a variable operand at i holds: "$a", "$a['k']" (an element given a constant
    // value) or "$GLOBALS['a']" (the global $a); next is set after its indexes.
    std::optional<std::string> LiteralOf(size_t i, size_t e, size_t& next) const {
        next = i + 1;
        if (i > 0 && IsOp(m_t[i - 1], "$")) return std::nullopt;
        if (next < e && IsOp(m_t[next], "->")) return std::nullopt;
        std::string key = m_t[i].text;
        if (next < e && IsOp(m_t[next], "[")) {
            std::optional<std::string> element = ElementKey(i);
            next = m_l.close[i + 1] + 1;
            if (!element || (next < e && IsOp(m_t[next], "["))) return std::nullopt;
            key = *element;
        }
        auto it = m_literal.find(key);
        if (it == m_literal.end()) return std::nullopt;
        return it->second;
    }

    // The key of "$a[<constant>]" ("a[k]"; for $GLOBALS the global's own name), or nullopt.
    std::optional<std::string> ElementKey(size_t i) const {
        if (i + 1 >= m_t.size() || !IsOp(m_t[i + 1], "[")) return std::nullopt;
        size_t close = m_l.close[i + 1];
        if (close >= m_t.size() || !IsOp(m_t[close], "]") || close == i + 2) return std::nullopt;
        std::optional<std::string> index = FoldConstantString(m_text, m_t, i + 2, close, nullptr);
        if (!index) return std::nullopt;
        if (m_t[i].text == "GLOBALS") return *index;
        return m_t[i].text + "[" + *index + "]";
    }

    // create_function('$a', '...') whose body runs a parameter as code or a command.
    bool CreatedRunner(Range r) const {
        size_t i = r.b;
        while (i < r.e && IsOp(m_t[i], "@")) ++i;
        if (i + 1 >= r.e || !IsIdent(m_t[i], "create_function") || !IsOp(m_t[i + 1], "(") || m_l.close[i + 1] + 1 != r.e)
            return false;
        std::vector<Range> args = Args(i + 1);
        if (args.size() != 2) return false;
        std::optional<std::string> params = ConstantString(args[0]);
        std::optional<std::string> body = ConstantString(args[1]);
        if (!params || !body) return false;
        std::vector<std::string> names;
        for (const PhpToken& p : TokenizePhp("<?php " + *params))
            if (p.kind == PhpTok::Var) names.push_back(p.text);
        return !names.empty() && CodeReachesSink(*body, names);
    }

    // A callable that runs what it is given: a runner's name, a created or anonymous function
    // passing its parameter to a sink, or a variable holding one.
    bool RunsItsArgument(Range r) const {
        if (NamesRunner(r) || CreatedRunner(r)) return true;
        if (r.e == r.b + 1 && m_t[r.b].kind == PhpTok::Var && m_sinkClosures.count(m_t[r.b].text)) return true;
        std::optional<std::string> name = ConstantString(r);
        return name && m_runnerMethods.count(Lower(*name));
    }

    bool NamesRunner(Range r) const {
        std::optional<std::string> name = ConstantString(r);
        if (!name) return false;
        std::string lower = Lower(*name);
        if (!lower.empty() && lower[0] == '\\') lower.erase(0, 1);
        return kRunnerFunctions.count(lower) != 0;
    }

    bool PhpTargetName(Range r) const {
        if (WhollyTainted(r)) return true;
        if (!Tainted(r)) return false;
        for (size_t i = r.b; i < r.e; ++i)
            if (m_t[i].kind == PhpTok::Str && Lower(m_t[i].text).find(".php") != std::string::npos) return true;
        return false;
    }

    // ---- sinks ----

    std::vector<Range> Args(size_t open) const {
        std::vector<Range> args;
        size_t end = std::min(m_l.close[open], m_t.size());
        size_t from = open + 1;
        for (size_t i = from; i <= end; ++i) {
            if (i < end && (IsOp(m_t[i], "(") || IsOp(m_t[i], "["))) {
                i = std::max(i, m_l.close[i]);
                continue;
            }
            if (i == end || IsOp(m_t[i], ",")) {
                if (from < i) args.push_back({from, i});
                from = i + 1;
            }
        }
        return args;
    }

    bool AnyTainted(const std::vector<Range>& args, size_t except = SIZE_MAX) const {
        for (size_t k = 0; k < args.size(); ++k)
            if (k != except && Tainted(args[k])) return true;
        return false;
    }

    bool PregEvalPattern(Range r) const {
        std::optional<std::string> p = ConstantString(r);
        if (!p || p->size() < 3) return false;
        char delim = (*p)[0];
        char closing = delim == '(' ? ')' : delim == '{' ? '}' : delim == '[' ? ']' : delim == '<' ? '>' : delim;
        size_t end = p->rfind(closing);
        if (end == 0 || end == std::string::npos) return false;
        return p->find('e', end + 1) != std::string::npos;
    }

    std::string NamedCallSink(size_t i) const { return NamedCallSink(m_t[i].text, i + 1); }

    std::string NamedCallSink(const std::string& name, size_t open) const {
        std::vector<Range> args = Args(open);
        if (args.empty()) return {};
        if ((name == "eval" || name == "assert") && Tainted(args[0])) return "eval";
        if ((name == "eval" || name == "assert") && EvaluatesRunningCode(args[0])) return "eval";
        if (name == "create_function" && AnyTainted(args)) return "eval";
        if (name == "create_function" && EvaluatesRunningCode(args.back())) return "eval";
        if (kCommandFunctions.count(name) && (Tainted(args[0]) || (name == "pcntl_exec" && AnyTainted(args))))
            return "command";
        if (name == "mail" && args.size() >= 5 && Tainted(args[4])) return "command";
        if ((name == "preg_replace" || name == "preg_filter") && args.size() >= 2 &&
            ((PregEvalPattern(args[0]) && AnyTainted(args, 0)) || (Tainted(args[0]) && Tainted(args[1]))))
            return "preg_replace /e";
        if (auto cb = kCallbackArgument.find(name); cb != kCallbackArgument.end() && cb->second < args.size()) {
            Range f = args[cb->second];
            bool named = CallableFromRequest(f) || (!IsCallablePair(f) && LeadingTainted(f) && AnyTainted(args, cb->second));
            if (named || (RunsItsArgument(f) && AnyTainted(args, cb->second))) return "callback";
        }
        // usort(...$_GET): the request gives the callback and its data
        if (kCallbackArgument.count(name) && IsOp(m_t[args[0].b], "...") && Tainted({args[0].b + 1, args[0].e}))
            return "callback";
        if ((name == "filter_var" || name == "filter_input") && FilterCallbackRuns(args)) return "callback";
        if (name == "unserialize" && m_magicRunner && Tainted(args[0])) return "unserialize";
        if (kFileWriters.count(name) && args.size() >= 2 && DropsRunningCode(args[1]))
            return "file write";
        if (name == "file_put_contents" && args.size() >= 2 && Tainted(args[1]) &&
            (PhpTargetName(args[0]) || IsOwnFile(args[0]) || (ConstantNamesPhp(args[0]) && WhollyTainted(args[1]))))
            return "file write";
        // decoded content dropped where the request says
        if (name == "file_put_contents" && args.size() >= 2 && WhollyTainted(args[0]) && StartsWithCall(args[1], kDecoders))
            return "file write";
        // a file the request names, filled with request data sent encoded
        if (kFileWriters.count(name) && WritesRequestNamedFile(name, args) && DecodedRequestData(args[1]))
            return "file write";
        // an upload kept under the name the client gave it
        if (name == "move_uploaded_file" && args.size() >= 2 && FileNameFromRequest(args[1])) return "file write";
        if ((name == "fwrite" || name == "fputs") && args.size() >= 2 && m_t[args[0].b].kind == PhpTok::Var &&
            m_phpWriters.count(m_t[args[0].b].text) && Tainted(args[1]))
            return "file write";
        if (m_sinkFunctions.count(name) && AnyTainted(args)) return "wrapped sink";
        return DownloadSink(name, args);
    }

    // filter_var(request data, FILTER_CALLBACK, array('options' => runner))
    bool FilterCallbackRuns(const std::vector<Range>& args) const {
        if (args.size() < 3 || !Tainted(args[0])) return false;
        bool callback = false;
        for (const Range& a : args)
            for (size_t j = a.b; j < a.e; ++j) callback = callback || IsIdent(m_t[j], "filter_callback");
        if (!callback) return false;
        const Range& options = args.back();
        for (size_t j = options.b; j + 1 < options.e; ++j) {
            if (!IsOp(m_t[j], "=>")) continue;
            size_t end = j + 1;
            while (end < options.e && !IsOp(m_t[end], ",") && !IsOp(m_t[end], ")") && !IsOp(m_t[end], "]")) ++end;
            if (RunsItsArgument({j + 1, end})) return true;
        }
        return false;
    }

    // Code given to eval as a constant (built, decoded) that itself reaches a sink.
    bool EvaluatesRunningCode(Range code) const {
        if (code.e - code.b == 1 && m_t[code.b].kind == PhpTok::Str) return false;  // the deobfuscator renders these
        std::optional<std::string> text = ConstantString(code);
        return text && text->size() >= 8 && CodeReachesSink(*text, {});
    }

    // Data written to a file that is itself PHP reaching a sink: a dropper carrying its shell
    // as a constant (plain, packed into hex or base64).
    bool DropsRunningCode(Range data) const {
        std::optional<std::string> code = ConstantString(data);
        if (!code || code->size() < 12 || code->find("<?") == std::string::npos) return false;
        return CodeReachesSink(*code, {});
    }

    // The request names the file itself, not only a folder on its way: request data after the
    // path's last "/" (a folder picked by an administrator's page still gets a name it makes).
    bool FileNameFromRequest(Range r) const {
        if (!Tainted(r)) return false;
        if (r.e == r.b + 1 && m_t[r.b].kind == PhpTok::Interp) {
            const std::string& body = m_t[r.b].text;
            size_t slash = body.rfind('/');
            return slash == std::string::npos || NamesTainted(body.substr(slash + 1));
        }
        size_t from = r.b;
        for (size_t i = r.b; i < r.e; ++i) {
            if (IsOp(m_t[i], "(") || IsOp(m_t[i], "[")) {
                i = std::max(i, m_l.close[i]);
                continue;
            }
            bool slashPiece = (m_t[i].kind == PhpTok::Str || m_t[i].kind == PhpTok::Interp) &&
                              m_t[i].text.find('/') != std::string::npos;
            if (slashPiece) from = i + 1;
        }
        return from < r.e && Tainted({from, r.e});
    }

    bool IsOwnFile(Range r) const { return r.e == r.b + 1 && IsIdent(m_t[r.b], "__file__"); }

    bool StartsWithCall(Range r, const std::set<std::string>& names) const {
        size_t i = r.b;
        while (i < r.e && IsOp(m_t[i], "@")) ++i;
        return i + 1 < r.e && m_t[i].kind == PhpTok::Ident && names.count(m_t[i].text) && IsOp(m_t[i + 1], "(");
    }

    // $_SESSION[...] = decoder($_COOKIE[...]): a cookie unpacked into the session, where another
    // file of the intruder picks it up and runs it.
    bool CookieIntoSession(size_t i, Range s) const {
        if (m_t[i].text != "_SESSION" && m_t[i].text != "HTTP_SESSION_VARS") return false;
        size_t last = SkipIndexes(i, s.e);
        if (last + 1 >= s.e || !IsOp(m_t[last + 1], "=")) return false;
        Range rhs = RightSide(last + 2, s.e);
        if (!StartsWithCall(rhs, kDecoders) || !Tainted(rhs)) return false;
        for (size_t j = rhs.b; j < rhs.e; ++j)
            if (m_t[j].kind == PhpTok::Var && (m_t[j].text == "_COOKIE" || m_t[j].text == "HTTP_COOKIE_VARS")) return true;
        return false;
    }

    // array(class, method) or [object, method]; the index of its opening bracket in open.
    bool IsCallablePair(Range r, size_t* open = nullptr) const {
        size_t o = r.b;
        if (IsIdent(m_t[o], "array") && o + 1 < r.e) ++o;
        bool literal = IsOp(m_t[o], "(") || (IsOp(m_t[o], "[") && o == r.b);
        if (open) *open = o;
        return literal && m_l.close[o] + 1 == r.e;
    }

    // A callable the request names whole: a function name, or a class (or object) and method.
    bool CallableFromRequest(Range r) const {
        size_t open = r.b;
        if (!IsCallablePair(r, &open)) return WhollyTainted(r);
        std::vector<Range> parts = Args(open);
        if (parts.size() != 2) return false;
        return WhollyTainted(parts[0]) && WhollyTainted(parts[1]);
    }

    bool ConstantNamesPhp(Range r) const {
        std::optional<std::string> name = ConstantString(r);
        return name && Lower(*name).find(".php") != std::string::npos;
    }

    // The callee of "$f(...)" or "$f[...](...)" at i; the call's "(" in open.
    bool VariableCallee(size_t i, size_t e, size_t& open) const {
        open = SkipIndexes(i, e) + 1;
        if (open >= e || !IsOp(m_t[open], "(")) return false;
        if (i > 0 && (IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::") || IsOp(m_t[i - 1], "$") ||
                      IsIdent(m_t[i - 1], "new") || IsIdent(m_t[i - 1], "function")))
            return false;
        return true;
    }

    std::string FindSink(Range s) const {
        for (size_t i = s.b; i < s.e; ++i) {
            const PhpToken& tok = m_t[i];
            if (tok.kind == PhpTok::Backtick && NamesTainted(tok.text)) return "command";
            if (tok.kind == PhpTok::Ident && kIncludeKeywords.count(tok.text) && !(i > 0 && IsOp(m_t[i - 1], "->"))) {
                if (WhollyTainted(RightSide(i + 1, s.e))) return "include";
                continue;
            }
            if (tok.kind == PhpTok::Ident && !(i > 0 && (IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::")))) {
                std::string relay = RelaySink(i, s);
                if (!relay.empty()) return relay;
                // output captured by a runner: what is printed is run
                if (m_outputRunner && kPrinters.count(tok.text) && Tainted({i + 1, s.e})) return "callback";
            }
            if (tok.kind == PhpTok::Ident && i + 1 < s.e && IsOp(m_t[i + 1], "(")) {
                bool member = i > 0 && (IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::"));
                bool definition = i > 0 && IsIdent(m_t[i - 1], "function");
                if (!member && !definition) {
                    std::string sink = NamedCallSink(i);
                    if (!sink.empty()) return sink;
                }
                // a method of the file that runs its argument; methods that only reach weaker sinks
                // (a pattern and its replacement, a file write) are an application's own business
                if (member && m_runnerMethods.count(tok.text) && AnyTainted(Args(i + 1))) return "wrapped sink";
                if (member && i >= 2 && m_t[i - 2].kind == PhpTok::Var && m_runnerObjects.count(m_t[i - 2].text) &&
                    (tok.text == "invoke" || tok.text == "invokeargs") && AnyTainted(Args(i + 1)))
                    return "reflection";
                // rows of a query holding request data handed to a runner (PDO::FETCH_FUNC)
                if (member && (tok.text == "fetchall" || tok.text == "fetch") && i >= 2 &&
                    m_t[i - 2].kind == PhpTok::Var && m_requestQueries.count(m_t[i - 2].text)) {
                    std::vector<Range> args = Args(i + 1);
                    bool fetchFunc = false;
                    for (size_t j = i + 1; j < m_l.close[i + 1] && j < s.e; ++j)
                        fetchFunc = fetchFunc || IsIdent(m_t[j], "fetch_func");
                    if (fetchFunc && args.size() >= 2 && RunsItsArgument(args.back())) return "callback";
                }
                // a database function the request names: SQL then calls it with its arguments
                if (member && kDatabaseFunctionRegistrars.count(tok.text)) {
                    std::vector<Range> args = Args(i + 1);
                    if (args.size() >= 2 && (CallableFromRequest(args[1]) || (RunsItsArgument(args[1]) && AnyTainted(args))))
                        return "callback";
                }
                if (i > 0 && IsIdent(m_t[i - 1], "new") && tok.text == "reflectionfunction") {
                    std::vector<Range> args = Args(i + 1);
                    if (!args.empty() && Tainted(args[0])) return "reflection";
                }
                continue;
            }
            if (ComputedSuperglobal(i) && m_l.brace[i + 1] < s.e) {
                size_t open = SkipIndexes(m_l.brace[i + 1], s.e) + 1;
                if (open < s.e && IsOp(m_t[open], "(") && AnyTainted(Args(open))) return "variable function";
            }
            if (tok.kind != PhpTok::Var) continue;
            if (CookieIntoSession(i, s)) return "session";
            size_t open = 0;
            if (VariableCallee(i, s.e, open)) {
                std::vector<Range> args = Args(open);
                if (std::string callee = CalleeName(i, s.e); !callee.empty() && !NamedCallSink(callee, open).empty())
                    return "variable function";
                if (WhollyTainted({i, open}) || (LeadingTainted({i, open}) && AnyTainted(args))) return "variable function";
                if (NamesRunner({i, open}) && AnyTainted(args)) return "variable function";
                if (open == i + 1 && m_sinkClosures.count(tok.text) && AnyTainted(args)) return "wrapped sink";
                continue;
            }
            bool dynamic = i > 0 && (IsOp(m_t[i - 1], "->") || IsOp(m_t[i - 1], "::") || IsIdent(m_t[i - 1], "new"));
            if (dynamic && i + 1 < s.e && IsOp(m_t[i + 1], "(") && WhollyTainted({i, i + 1}) && AnyTainted(Args(i + 1)))
                return "dynamic call";
        }
        return {};
    }
};

}  // namespace

namespace {

bool AssignsAfter(const std::vector<PhpToken>& t, const Layout& l, size_t i) {
    while (i + 1 < t.size() && IsOp(t[i + 1], "[")) i = l.close[i + 1];
    if (i + 1 >= t.size() || t[i + 1].kind != PhpTok::Op) return false;
    const std::string& op = t[i + 1].text;
    return op == "++" || op == "--" || (op.size() >= 1 && op.back() == '=' && op != "==" && op != "===" &&
                                        op != "!=" && op != "!==" && op != "<=" && op != ">=" && op != "<=>");
}

// Whether the list or call around the bare item at i may give it a value: a destructuring list,
// or a call of a function that may take it by reference (not a condition, a check or a sink).
bool FillsBareItems(const std::vector<PhpToken>& t, size_t i) {
    int depth = 0;
    for (size_t j = i; j-- > 0 && !IsStatementEnd(t[j]);) {
        if (IsOp(t[j], ")") || IsOp(t[j], "]")) ++depth;
        if (!IsOp(t[j], "(") && !IsOp(t[j], "[")) continue;
        if (depth-- > 0) continue;
        if (IsOp(t[j], "[")) return true;
        if (j == 0 || t[j - 1].kind != PhpTok::Ident) return t[j - 1].kind == PhpTok::Var;
        const std::string& name = t[j - 1].text;
        if (kCommandFunctions.count(name) || kCodeEvaluators.count(name)) return j + 1 != i;  // exec($c, $out)
        return !kNeverFillsArguments.count(name);
    }
    return false;
}

// Whether the variable at i is given a value there: assigned, declared, a parameter, a loop or
// destructuring target, or handed bare to a function, which may fill it by reference (a bare
// element of a list counts too: "[$a, $b] = ..." gives both a value).
bool DefinesVariable(const std::vector<PhpToken>& t, const Layout& l, size_t i) {
    if (AssignsAfter(t, l, i)) return true;
    const PhpToken* before = i > 0 ? &t[i - 1] : nullptr;
    if (before && (IsOp(*before, "++") || IsOp(*before, "--") || IsOp(*before, "&"))) return true;
    const PhpToken* after = i + 1 < t.size() ? &t[i + 1] : nullptr;
    bool bare = before && after && (IsOp(*before, "(") || IsOp(*before, ",") || IsOp(*before, "[")) &&
                (IsOp(*after, ")") || IsOp(*after, ",") || IsOp(*after, "]"));
    if (bare && FillsBareItems(t, i)) return true;
    // declarations and loop targets: look back along the statement
    for (size_t j = i; j-- > 0 && !IsStatementEnd(t[j]);) {
        if (t[j].kind != PhpTok::Ident) continue;
        const std::string& w = t[j].text;
        if (w == "static" || w == "as" || w == "list" || w == "function" || w == "fn" ||
            w == "catch" || w == "use" || w == "var" || w == "public" || w == "private" || w == "protected")
            return true;
    }
    return false;
}

// "$x = stripslashes($x)": the assignment only reworks what the variable held before, so it
// gives the variable no value of the text's own.
bool ReworksItself(const std::vector<PhpToken>& t, size_t i) {
    if (i + 1 >= t.size() || !IsOp(t[i + 1], "=")) return false;
    for (size_t j = i + 2; j < t.size() && !IsStatementEnd(t[j]); ++j)
        if (t[j].kind == PhpTok::Var && t[j].text == t[i].text) return true;
    return false;
}

// Whether the text runs code or a command at all: the reading of never-assigned variables
// only looks for those sinks, so it is skipped (most texts) without one.
bool RunsCodeOrCommands(const std::vector<PhpToken>& t) {
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i].kind == PhpTok::Backtick) return true;
        if (t[i].kind == PhpTok::Ident && i + 1 < t.size() && IsOp(t[i + 1], "(") &&
            (kCommandFunctions.count(t[i].text) || kCodeEvaluators.count(t[i].text)))
            return true;
    }
    return false;
}

// Variables the text reads but never gives a value: with old settings the request fills them.
// Nothing for a text that can set variables in ways not written out (variable variables,
// extract and its kind, other files), nor for one that reads a superglobal itself.
std::set<std::string> VariablesNeverAssigned(const std::vector<PhpToken>& t, const Layout& l) {
    std::set<std::string> read;
    std::set<std::string> defined;
    for (size_t i = 0; i < t.size(); ++i) {
        const PhpToken& tok = t[i];
        if (IsOp(tok, "$")) return {};
        if (tok.kind == PhpTok::Ident && (kVariableSetters.count(tok.text) || kIncludeKeywords.count(tok.text)))
            return {};
        if (tok.kind == PhpTok::Interp || tok.kind == PhpTok::Backtick)
            for (const std::string& name : InterpolatedNames(tok.text)) read.insert(name);
        if (tok.kind != PhpTok::Var) continue;
        if (kRequestArrays.count(tok.text) || kServerArrays.count(tok.text) || tok.text == "GLOBALS") return {};
        if (DefinesVariable(t, l, i) && !ReworksItself(t, i))
            defined.insert(tok.text);
        else
            read.insert(tok.text);
    }
    std::set<std::string> never;
    for (const std::string& name : read)
        if (!defined.count(name) && !kPredefinedVariables.count(name)) never.insert(name);
    return never;
}

// The check of one text. Variables never given a value count as request data only in code as
// written: a rendering runs names into each other ("$a instanceof B" loses its space).
std::optional<RequestSinkFinding> FindIn(std::string_view php, const std::vector<PhpToken>& tokens, bool asWritten) {
    if (tokens.empty()) return std::nullopt;
    Layout layout = BuildLayout(tokens);
    Analysis analysis(php, tokens, layout);
    analysis.LearnUserFunctions();
    if (auto found = analysis.Run({0, tokens.size()})) return found;
    std::set<std::string> shared = analysis.SharedKeysTainted();
    if (!shared.empty()) {
        Analysis second(php, tokens, layout);
        second.LearnUserFunctions();
        second.SeedSharedKeys(shared);
        if (auto found = second.Run({0, tokens.size()})) return found;
    }
    // Old pages relying on the request filling their variables: only code or command
    // execution counts, since templates read variables their includer sets.
    if (!asWritten || !RunsCodeOrCommands(tokens)) return std::nullopt;
    std::set<std::string> unset = VariablesNeverAssigned(tokens, layout);
    if (unset.empty()) return std::nullopt;
    Analysis third(php, tokens, layout);
    for (const std::string& name : unset) third.Taint(name);
    third.LearnUserFunctions();
    auto found = third.Run({0, tokens.size()});
    if (found && kRegisteredGlobalSinks.count(found->sink)) return found;
    return std::nullopt;
}

std::optional<RequestSinkFinding> FindIn(std::string_view php, bool asWritten) {
    return FindIn(php, TokenizePhp(php), asWritten);
}

// Nested readings (a dropped file dropping another) stop at this depth.
constexpr int kNestedCodeDepth = 4;
thread_local int t_nestedCode = 0;

bool CodeReachesSink(const std::string& code, const std::vector<std::string>& tainted) {
    if (t_nestedCode >= kNestedCodeDepth) return false;
    ++t_nestedCode;
    std::string php = code.find("<?") == std::string::npos ? "<?php " + code : code;
    std::vector<PhpToken> tokens = TokenizePhp(php);
    bool found = false;
    if (!tokens.empty()) {
        Layout layout = BuildLayout(tokens);
        Analysis analysis(php, tokens, layout);
        for (const std::string& name : tainted) analysis.Taint(name);
        analysis.LearnUserFunctions();
        found = analysis.Run({0, tokens.size()}).has_value();
    }
    --t_nestedCode;
    return found;
}

}  // namespace

std::optional<RequestSinkFinding> FindRequestToSink(std::string_view php) { return FindIn(php, true); }

std::optional<RequestSinkFinding> FindRequestToSinkInShownCode(std::string_view code) { return FindIn(code, false); }

namespace {
bool EvaluatesDecodedCode(const std::vector<PhpToken>& tokens) {
    bool evaluates = false;
    bool decodes = false;
    for (size_t i = 0; i + 1 < tokens.size() && !(evaluates && decodes); ++i) {
        if (tokens[i].kind != PhpTok::Ident || !IsOp(tokens[i + 1], "(")) continue;
        evaluates = evaluates || kCodeEvaluators.count(tokens[i].text);
        decodes = decodes || kDecoders.count(tokens[i].text);
    }
    return evaluates && decodes;
}
}  // namespace

std::optional<RequestSinkFinding> FindRequestToSinkInFile(std::string_view content, std::string_view rendering) {
    // The file's tokens serve both questions: tokenizing is a large share of the check.
    std::vector<PhpToken> tokens = TokenizePhp(content);
    if (auto found = FindIn(content, tokens, true)) return found;
    if (rendering.empty() || !EvaluatesDecodedCode(tokens)) return std::nullopt;
    return FindIn(rendering, false);
}

std::string RequestSinkDescription(const RequestSinkFinding& finding) {
    if (finding.sink == "received command") return "PHP code runs what a network connection it opened sends";
    if (finding.sink == "downloaded code") return "PHP code runs code it downloads from a fixed address";
    if (finding.sink == "downloaded script") return "PHP code saves a script it downloads from a fixed address";
    return "PHP code passes request data to " + finding.sink;
}
