// Nginx configuration reader: a tokenizer for the directive syntax (words, quoted strings,
// comments, ';' and braces wherever they stand) and a reader that follows include in any
// block, keeps track of the block it is in, and takes every root and alias, and the default
// root of a server block that sets none. Variables given by set (in the block and the blocks
// around it), by map (each constant value, the default included) and $document_root (the root
// in force) are replaced in root and alias; a root that starts with a variable it does not know
// is reported as unresolved.
#include <map>
#include <string>
#include <vector>

#include "discovery/config_readers.h"
#include "discovery/include_reader.h"

namespace {
constexpr const char* kServer = "nginx";
constexpr size_t kMaxBlockDepth = 64;
constexpr size_t kMaxAlternatives = 64;

// The values a variable, or a value holding variables, may have.
using Alternatives = std::vector<std::string>;

bool IsNameChar(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "$name" or "${name}" as written, the first in the text.
std::string FirstVariable(const std::string& text) {
    size_t dollar = text.find('$');
    if (dollar == std::string::npos) return text;
    size_t end = dollar + 1;
    if (end < text.size() && text[end] == '{') {
        end = text.find('}', end);
        return text.substr(dollar, end == std::string::npos ? std::string::npos : end + 1 - dollar);
    }
    while (end < text.size() && IsNameChar(text[end])) ++end;
    return text.substr(dollar, end - dollar);
}

struct Token {
    enum Kind { Word, Semicolon, Open, Close, End, Bad } kind = End;
    std::string text;
    int line = 0;
};

class CNginxTokenizer {
public:
    explicit CNginxTokenizer(const std::string& text) : m_text(text) {}

    Token Next() {
        SkipBlanksAndComments();
        Token t;
        t.line = m_line;
        if (m_pos >= m_text.size()) return t;
        char c = m_text[m_pos];
        if (c == ';' || c == '{' || c == '}') {
            ++m_pos;
            t.kind = c == ';' ? Token::Semicolon : c == '{' ? Token::Open : Token::Close;
            return t;
        }
        t.kind = Token::Word;
        bool ok = (c == '"' || c == '\'') ? ReadQuoted(c, t.text) : ReadBare(t.text);
        if (!ok) t.kind = Token::Bad;
        return t;
    }

private:
    void SkipBlanksAndComments() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '\n') {
                ++m_line;
                ++m_pos;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                ++m_pos;
            } else if (c == '#') {
                while (m_pos < m_text.size() && m_text[m_pos] != '\n') ++m_pos;
            } else {
                return;
            }
        }
    }

    bool ReadQuoted(char quote, std::string& out) {
        ++m_pos;
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos++];
            if (c == quote) return true;
            if (c == '\n') ++m_line;
            if (c == '\\' && m_pos < m_text.size()) {
                char e = m_text[m_pos++];
                switch (e) {
                case '"': case '\'': case '\\': out += e; break;
                case 'n': out += '\n'; break;
                case 't': out += '\t'; break;
                case 'r': out += '\r'; break;
                default: out += '\\'; out += e; if (e == '\n') ++m_line; break;
                }
                continue;
            }
            out += c;
        }
        return false;  // the file ends inside the string
    }

    bool ReadBare(std::string& out) {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ';' || c == '{') return true;
            if (c == '}' && !out.empty() && out.back() != '$') return true;
            if (c == '$' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '{') {
                // ${name}: a variable written so letters may follow it.
                size_t close = m_text.find('}', m_pos);
                if (close == std::string::npos) return false;
                out.append(m_text, m_pos, close + 1 - m_pos);
                m_pos = close + 1;
                continue;
            }
            if (c == '\\' && m_pos + 1 < m_text.size()) {
                out += m_text[m_pos + 1];
                m_pos += 2;
                continue;
            }
            out += c;
            ++m_pos;
        }
        return true;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    int m_line = 1;
};

struct Block {
    std::string name;
    std::string file;
    int line = 0;
    bool setsRoot = false;
    // In an http block: the built-in roots of its server blocks that set none, kept until the
    // block ends, since a root of the http block itself may still follow.
    std::vector<FoundRoot> defaultRoots;
    std::map<std::string, Alternatives> vars;  // set here
    Alternatives root;                         // the root set here, for $document_root
    std::string mapTarget;                     // in a map block: the variable it defines
    Alternatives mapValues;                    // and its constant values
};

class CNginxReader {
public:
    CNginxReader(const NginxSetup& setup, ConfigFindings& out)
        : m_setup(setup), m_confDir(DirectoryOf(setup.confFile)), m_out(out) {}

    bool Read(std::string& error) { return m_files.ReadFile(m_setup.confFile, error); }

private:
    bool ReadStatements(const std::string& path, const std::string& text, std::string& error) {
        CNginxTokenizer tokens(text);
        const size_t depthAtStart = m_blocks.size();
        std::vector<std::string> words;
        int line = 0;
        auto fail = [&](int at, const std::string& what) {
            error = path + ":" + std::to_string(at) + ": " + what;
            return false;
        };
        for (;;) {
            Token t = tokens.Next();
            switch (t.kind) {
            case Token::Bad:
                return fail(t.line, "unterminated quoted string");
            case Token::End:
                if (!words.empty()) return fail(line, "directive \"" + words[0] + "\" has no ';'");
                if (m_blocks.size() > depthAtStart) return fail(m_blocks.back().line, "block never closed");
                return true;
            case Token::Word:
                if (words.empty()) line = t.line;
                words.push_back(std::move(t.text));
                break;
            case Token::Semicolon:
                if (words.empty()) return fail(t.line, "unexpected ';'");
                if (!Apply(words, path, line, error)) return false;
                words.clear();
                break;
            case Token::Open:
                if (words.empty()) return fail(t.line, "unexpected '{'");
                if (m_blocks.size() >= kMaxBlockDepth) return fail(t.line, "blocks nested too deep");
                m_blocks.push_back({words[0], path, line, false, {}, {}, {}, {}, {}});
                if (words[0] == "map" && words.size() == 3 && words[2].size() > 1 && words[2][0] == '$')
                    m_blocks.back().mapTarget = words[2].substr(1);
                words.clear();
                break;
            case Token::Close:
                if (!words.empty()) return fail(line, "directive \"" + words[0] + "\" has no ';'");
                if (m_blocks.size() <= depthAtStart) return fail(t.line, "unexpected '}'");
                CloseBlock();
                break;
            }
        }
    }

    bool Apply(const std::vector<std::string>& words, const std::string& path, int line, std::string& error) {
        const std::string& name = words[0];
        if (name == "include" && words.size() == 2)
            return m_files.Include(JoinPath(m_confDir, words[1]), false, false, path + ":" + std::to_string(line), error);
        if (InBlock("map")) {
            // "key value" pairs: the values a constant default and constant results give.
            if (words.size() == 2 && words[1].find('$') == std::string::npos) m_blocks.back().mapValues.push_back(words[1]);
            return true;
        }
        if ((name == "root" || name == "alias") && words.size() == 2) {
            Alternatives values = Substitute(words[1]);
            if (!m_blocks.empty() && name == "root") {
                m_blocks.back().setsRoot = true;
                m_blocks.back().root = values;
            }
            AddRoot(words[1], values, path, line);
        } else if (name == "set" && words.size() == 3 && words[1].size() > 1 && words[1][0] == '$') {
            VarsHere()[words[1].substr(1)] = Substitute(words[2]);
        } else if (name == "server_name" && InBlock("server")) {
            for (size_t i = 1; i < words.size(); ++i) m_out.AddHost(words[i]);
        }
        return true;
    }

    void AddRoot(const std::string& written, const Alternatives& values, const std::string& path, int line) {
        for (const std::string& value : values) {
            std::string root = RootPath(value);
            if (!root.empty()) {
                m_out.AddRoot(root, kServer, path, line);
                continue;
            }
            m_out.AddUnresolved(written, kServer, path, line, "unknown variable " + FirstVariable(value));
        }
    }

    std::map<std::string, Alternatives>& VarsHere() { return m_blocks.empty() ? m_topVars : m_blocks.back().vars; }

    // The values of a variable at this point: set in this block or one around it, or
    // $document_root; null when unknown.
    const Alternatives* Lookup(const std::string& name) const {
        if (name == "document_root") {
            for (auto block = m_blocks.rbegin(); block != m_blocks.rend(); ++block)
                if (!block->root.empty()) return &block->root;
            return &m_defaultRoot;
        }
        for (auto block = m_blocks.rbegin(); block != m_blocks.rend(); ++block) {
            auto found = block->vars.find(name);
            if (found != block->vars.end()) return &found->second;
        }
        auto found = m_topVars.find(name);
        return found == m_topVars.end() ? nullptr : &found->second;
    }

    // Every value the text may have once known variables are replaced; unknown ones stay.
    Alternatives Substitute(const std::string& text) const {
        Alternatives out{std::string()};
        size_t i = 0;
        while (i < text.size()) {
            size_t dollar = text.find('$', i);
            if (dollar == std::string::npos) dollar = text.size();
            for (std::string& value : out) value.append(text, i, dollar - i);
            if (dollar == text.size()) break;
            size_t start = dollar + 1, end = start;
            bool braced = start < text.size() && text[start] == '{';
            if (braced) {
                end = text.find('}', start);
                if (end == std::string::npos) end = text.size();
            } else {
                while (end < text.size() && IsNameChar(text[end])) ++end;
            }
            std::string name = text.substr(start + (braced ? 1 : 0), end - start - (braced ? 1 : 0));
            size_t after = braced ? std::min(end + 1, text.size()) : end;
            const Alternatives* values = name.empty() ? nullptr : Lookup(name);
            if (!values || values->empty()) {
                for (std::string& value : out) value.append(text, dollar, after - dollar);
            } else {
                Alternatives next;
                for (const std::string& head : out)
                    for (const std::string& tail : *values)
                        if (next.size() < kMaxAlternatives) next.push_back(head + tail);
                out = std::move(next);
            }
            i = after;
        }
        return out;
    }

    // A value that starts with a variable names no directory that can be known here.
    std::string RootPath(const std::string& value) const {
        std::string known = StaticPathPrefix(value, "$");
        return known.empty() ? known : JoinPath(m_setup.prefix, known);
    }

    // A server that sets no root, in an http block that sets none, serves the built-in one
    // under the prefix.
    void CloseBlock() {
        Block closing = std::move(m_blocks.back());
        m_blocks.pop_back();
        if (closing.name == "map" && !closing.mapTarget.empty() && !closing.mapValues.empty())
            VarsHere()[closing.mapTarget] = closing.mapValues;
        if (closing.name == "http" && !closing.setsRoot) {
            for (FoundRoot& root : closing.defaultRoots) m_out.AddRoot(root.path, kServer, root.file, root.line);
        }
        if (closing.name != "server" || closing.setsRoot || m_blocks.empty() || m_blocks.back().name != "http") return;
        m_blocks.back().defaultRoots.push_back({RootPath("html"), kServer, closing.file, closing.line});
    }

    bool InBlock(const char* name) const { return !m_blocks.empty() && m_blocks.back().name == name; }

    const NginxSetup& m_setup;
    const std::string m_confDir;
    ConfigFindings& m_out;
    std::vector<Block> m_blocks;
    std::map<std::string, Alternatives> m_topVars;
    const Alternatives m_defaultRoot{RootPath("html")};
    CIncludeReader m_files{[this](const std::string& path, const std::string& text, std::string& error) {
        return ReadStatements(path, text, error);
    }};
};
}  // namespace

bool ReadNginxSetup(const NginxSetup& setup, ConfigFindings& out, std::string& error) {
    return CNginxReader(setup, out).Read(error);
}
