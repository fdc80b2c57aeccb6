// lighttpd configuration reader: a tokenizer and a small parser for its assignments,
// conditional blocks and includes. Values are evaluated as far as roots need: strings,
// numbers, lists, "+" joins and var.* / env.* references. Roots come from
// server.document-root (in every block, conditions included), alias.url targets and the base
// directories of the virtual-host modules; host names from $HTTP["host"] == "..." conditions.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "discovery/config_readers.h"
#include "discovery/include_reader.h"

namespace {
// The server name reported with every root this reader finds.
constexpr const char* kServer = "lighttpd";
// Bounds blocks, conditions and lists together, counted per file, since each file gets a fresh
// Cursor.
constexpr size_t kMaxBlockDepth = 64;

// One token with the line it starts on; a Bad token carries its error text instead of a spelling,
// and End comes back for every read past the text.
struct LToken {
    enum Kind { End, Name, String, Number, Op, Bad } kind = End;
    std::string text;
    int line = 0;
};

class CLighttpdTokenizer {
public:
    explicit CLighttpdTokenizer(const std::string& text) : m_text(text) {}

    LToken Next() {
        Skip();
        LToken t;
        t.line = m_line;
        if (m_pos >= m_text.size()) return t;
        char c = m_text[m_pos];
        if (c == '"') return String(t);
        // Names take letters, digits, '_', '.' and '-', so "server.document-root" and "var.base"
        // are single names; one that starts with a digit is a Number.
        if (IsNameChar(c)) {
            t.kind = (c >= '0' && c <= '9') ? LToken::Number : LToken::Name;
            while (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) t.text += m_text[m_pos++];
            return t;
        }
        // Two-character operators come before their one-character prefixes, so "+=" is not read as
        // '+' then '='.
        static const char* const kOps[] = {"=>", "==", "!=", "=~", "!~", "+=", ":=", "=", "+", ",", "(", ")",
                                           "{", "}", "[", "]", "$"};
        for (const char* op : kOps) {
            if (m_text.compare(m_pos, strlen(op), op) == 0) {
                t.kind = LToken::Op;
                t.text = op;
                m_pos += strlen(op);
                return t;
            }
        }
        t.kind = LToken::Bad;
        t.text = std::string("unexpected character '") + c + "'";
        return t;
    }

private:
    static bool IsNameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '-';
    }

    void Skip() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '\n') {
                ++m_line;
                ++m_pos;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == ';') {
                ++m_pos;
            } else if (c == '#') {
                while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
            } else {
                return;
            }
        }
    }

    LToken String(LToken& t) {
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == '"') {
                t.kind = LToken::String;
                return t;
            }
            if (c == '\n') ++m_line;
            if (c == '\\' && m_pos < m_text.size() && (m_text[m_pos] == '"' || m_text[m_pos] == '\\')) {
                c = m_text[m_pos++];
            }
            t.text += c;
        }
        t.kind = LToken::Bad;
        t.text = "unterminated string";
        return t;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    int m_line = 1;
};

// A value as far as it is known: strings (one for a plain string, the entries' values for a
// list), or unknown.
struct LValue {
    // False when the value cannot be worked out here, such as a name not assigned before or an
    // env.* name missing from the environment; joins with it stay unknown.
    bool known = false;
    // A list keeps its entries in strings; a known plain value holds one string.
    bool isList = false;
    std::vector<std::string> strings;
};

// Reads the main file through m_files, which hands each file's text, the main one and every
// include, to ReadText; variables in m_vars carry over from file to file in reading order.
class CLighttpdReader {
public:
    CLighttpdReader(const std::string& confFile, const Environment& env, ConfigFindings& out)
        : m_confDir(DirectoryOf(confFile)), m_confFile(confFile), m_env(env), m_out(out) {}

    bool Read(std::string& error) { return m_files.ReadFile(m_confFile, error); }

private:
    // Parsing state for one file: the tokenizer, the token being looked at, the file's path for
    // messages, and the nesting depth so far.
    struct Cursor {
        CLighttpdTokenizer tokens;
        LToken current;
        std::string path;
        size_t depth = 0;
    };

    bool ReadText(const std::string& path, const std::string& text, std::string& error) {
        Cursor c{CLighttpdTokenizer(text), {}, path, 0};
        c.current = c.tokens.Next();
        return Statements(c, false, error);
    }

    // A token the tokenizer could not read is the error, whatever was expected.
    static bool Fail(Cursor& c, const std::string& what, std::string& error) {
        // The line is that of the current token, which may lie past the start of the statement
        // being parsed.
        error = c.path + ":" + std::to_string(c.current.line) + ": " +
                (c.current.kind == LToken::Bad ? c.current.text : what);
        return false;
    }
    static void Advance(Cursor& c) { c.current = c.tokens.Next(); }
    static bool IsOp(const Cursor& c, const char* op) { return c.current.kind == LToken::Op && c.current.text == op; }
    static bool Expect(Cursor& c, const char* op, std::string& error) {
        if (!IsOp(c, op)) return Fail(c, std::string("expected '") + op + "'", error);
        Advance(c);
        return true;
    }

    // Reads statements until the end of the text or, inside a block, a '}' that it consumes; a
    // file must close every block it opens, so an include inside a block cannot continue that
    // block.
    bool Statements(Cursor& c, bool inBlock, std::string& error) {
        for (;;) {
            if (c.current.kind == LToken::Bad) return Fail(c, c.current.text, error);
            if (c.current.kind == LToken::End) {
                return inBlock ? Fail(c, "block never closed", error) : true;
            }
            if (IsOp(c, "}")) {
                if (!inBlock) return Fail(c, "unexpected '}'", error);
                Advance(c);
                return true;
            }
            if (!Statement(c, error)) return false;
        }
    }

    bool Statement(Cursor& c, std::string& error) {
        if (IsOp(c, "$")) return Conditional(c, error);
        if (c.current.kind != LToken::Name) return Fail(c, "unexpected \"" + c.current.text + "\"", error);
        std::string name = c.current.text;
        int line = c.current.line;
        Advance(c);
        // The operand is parsed either way so the cursor moves past it.
        if (name == "include" || name == "include_shell") {
            LValue value;
            if (!Expression(c, value, error)) return false;
            // A shell command's output cannot be known without running it, and discovery runs
            // nothing of the configuration.
            if (name == "include_shell") return true;
            return Include(c, value, line, error);
        }
        // "global" opens a block only when '{' follows; otherwise it is an ordinary name to
        // assign.
        if (name == "global" && IsOp(c, "{")) return Block(c, error);
        if (!IsOp(c, "=") && !IsOp(c, "+=") && !IsOp(c, ":=")) return Fail(c, "expected '=' after " + name, error);
        bool append = IsOp(c, "+=");
        Advance(c);
        LValue value;
        if (!Expression(c, value, error)) return false;
        // line is the name's line, so roots are reported where the assignment starts.
        Assign(name, append, value, c.path, line);
        return true;
    }

    bool Block(Cursor& c, std::string& error) {
        if (!Expect(c, "{", error)) return false;
        if (++c.depth > kMaxBlockDepth) return Fail(c, "blocks nested too deep", error);
        bool ok = Statements(c, true, error);
        --c.depth;
        return ok;
    }

    // $HTTP["host"] == "www.example.com" { ... } [else ...]
    bool Conditional(Cursor& c, std::string& error) {
        // The depth taken for the condition is held across the whole chain, and each Block adds
        // its own on top.
        if (++c.depth > kMaxBlockDepth) return Fail(c, "conditions nested too deep", error);
        bool ok = ConditionalChain(c, error);
        --c.depth;
        return ok;
    }

    // One condition and its block per round; "else $..." goes round again.
    bool ConditionalChain(Cursor& c, std::string& error) {
        // On the first round this steps past the '$' Statement saw; on later rounds past the '$'
        // after else.
        for (;;) {
            Advance(c);  // past '$'
            if (!Condition(c, error) || !Block(c, error)) return false;
            if (c.current.kind != LToken::Name ||
                (c.current.text != "else" && c.current.text != "elseif" && c.current.text != "elsif")) {
                return true;
            }
            // "else" may be followed by a block or by another condition; "elseif" and "elsif" need
            // a condition.
            bool plainElse = c.current.text == "else";
            Advance(c);
            if (IsOp(c, "$")) continue;
            if (!plainElse) return Fail(c, "expected a condition", error);
            return Block(c, error);
        }
    }

    bool Condition(Cursor& c, std::string& error) {
        if (c.current.kind != LToken::Name) return Fail(c, "expected a condition name after '$'", error);
        std::string field = c.current.text;
        Advance(c);
        std::string key;
        if (IsOp(c, "[")) {
            Advance(c);
            if (c.current.kind != LToken::String) return Fail(c, "expected a quoted key", error);
            key = c.current.text;
            Advance(c);
            if (!Expect(c, "]", error)) return false;
        }
        if (!IsOp(c, "==") && !IsOp(c, "!=") && !IsOp(c, "=~") && !IsOp(c, "!~")) {
            return Fail(c, "expected a comparison", error);
        }
        bool equals = IsOp(c, "==");
        Advance(c);
        LValue value;
        if (!Expression(c, value, error)) return false;
        // Only an equality on $HTTP["host"] with a single known string gives a host; regular
        // expressions, "!=" and lists give none.
        if (equals && field == "HTTP" && key == "host" && value.known && !value.isList) {
            for (const std::string& host : value.strings) m_out.AddHost(host);
        }
        return true;
    }

    bool Expression(Cursor& c, LValue& value, std::string& error) {
        if (!Term(c, value, error)) return false;
        while (IsOp(c, "+")) {
            Advance(c);
            LValue right;
            if (!Term(c, right, error)) return false;
            Join(value, right);
        }
        return true;
    }

    // Unknown on either side makes the result unknown; a list on either side gives a list of both
    // sides' entries; two strings are concatenated, so "/srv" + "/www" gives "/srv/www".
    static void Join(LValue& left, const LValue& right) {
        if (!left.known || !right.known) {
            left = LValue();
        } else if (left.isList || right.isList) {
            left.isList = true;
            left.strings.insert(left.strings.end(), right.strings.begin(), right.strings.end());
        } else if (!left.strings.empty() && !right.strings.empty()) {
            left.strings[0] += right.strings[0];
        }
    }

    bool Term(Cursor& c, LValue& value, std::string& error) {
        value = LValue();
        switch (c.current.kind) {
        case LToken::String:
        case LToken::Number:
            value.known = true;
            value.strings.push_back(c.current.text);
            Advance(c);
            return true;
        case LToken::Name:
            // A name not assigned before is not an error; it gives an unknown value.
            value = Lookup(c.current.text);
            Advance(c);
            return true;
        default:
            break;
        }
        if (!IsOp(c, "(")) return Fail(c, "expected a value", error);
        // Lists count toward the same depth as blocks and conditions.
        if (c.depth + 1 > kMaxBlockDepth) return Fail(c, "lists nested too deep", error);
        ++c.depth;
        bool ok = List(c, value, error);
        --c.depth;
        return ok;
    }

    // Parses the entries up to ')'; for a "key" => value entry the value replaces the key, so
    // alias.url = ( "/icons/" => "/usr/share/icons/" ) yields the one string "/usr/share/icons/";
    // a comma just before ')' is accepted.
    bool List(Cursor& c, LValue& value, std::string& error) {
        Advance(c);
        value.known = value.isList = true;
        while (!IsOp(c, ")")) {
            LValue entry;
            if (!Expression(c, entry, error)) return false;
            if (IsOp(c, "=>")) {  // the key is not a value of the list
                Advance(c);
                if (!Expression(c, entry, error)) return false;
            }
            // Unknown entries are dropped; the list as a whole stays known.
            if (entry.known) value.strings.insert(value.strings.end(), entry.strings.begin(), entry.strings.end());
            if (IsOp(c, ",")) {
                Advance(c);
            } else if (!IsOp(c, ")")) {
                return Fail(c, "expected ',' or ')' in a list", error);
            }
        }
        Advance(c);
        return true;
    }

    LValue Lookup(const std::string& name) const {
        LValue value;
        // env.HOME looks up HOME in the environment given to the reader, as a single string; other
        // names come from earlier assignments.
        if (name.starts_with("env.")) {
            auto it = m_env.find(name.substr(4));
            if (it != m_env.end()) value = {true, false, {it->second}};
        } else if (auto it = m_vars.find(name); it != m_vars.end()) {
            value = it->second;
        }
        return value;
    }

    void Assign(const std::string& name, bool append, const LValue& value, const std::string& path, int line) {
        if (append) {
            // "+=" joins the name's current value with the new one; a name not set before is
            // unknown, which makes the result unknown.
            LValue joined = Lookup(name);
            Join(joined, value);
            m_vars[name] = joined;
        } else {
            m_vars[name] = value;
        }
        // The variable is recorded even when unknown, so later uses see it as unknown rather than
        // any earlier value.
        if (!value.known) return;
        if (name == "server.document-root" || name == "alias.url" || name == "simple-vhost.server-root" ||
            name == "simple-vhost.document-root" || name == "evhost.path-pattern") {
            for (const std::string& root : value.strings) {
                // Each string is passed through StaticPathPrefix with '%' as the marker; only
                // results that start with '/' are reported as roots, each with this file and line.
                std::string dir = StaticPathPrefix(root, "%");
                if (!dir.empty() && dir[0] == '/') m_out.AddRoot(dir, kServer, path, line);
            }
        } else if (name == "server.name") {
            for (const std::string& host : value.strings) m_out.AddHost(host);
        }
    }

    bool Include(Cursor& c, const LValue& value, int line, std::string& error) {
        // An include needs one known string; a list or an unknown value stops the whole read.
        if (!value.known || value.isList || value.strings.empty()) {
            error = c.path + ":" + std::to_string(line) + ": include of a value that is not known";
            return false;
        }
        // The path is joined to the directory of the main configuration file, not of the including
        // file; the include is neither optional nor expanded into directories.
        return m_files.Include(JoinPath(m_confDir, value.strings[0]), false, false, c.path + ":" + std::to_string(line),
                               error);
    }

    const std::string m_confDir;
    const std::string m_confFile;
    const Environment& m_env;
    ConfigFindings& m_out;
    std::map<std::string, LValue> m_vars;
    // Declared last, so the other members are built before it; the parser it calls is only reached
    // through Read.
    CIncludeReader m_files{[this](const std::string& path, const std::string& text, std::string& error) {
        return ReadText(path, text, error);
    }};
};
}  // namespace

// Each call reads with a fresh reader, so no variables or include counts carry over between
// configurations.
bool ReadLighttpdConfig(const std::string& confFile, const Environment& env, ConfigFindings& out,
                        std::string& error) {
    return CLighttpdReader(confFile, env, out).Read(error);
}
