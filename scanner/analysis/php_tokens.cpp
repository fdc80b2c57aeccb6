// Tokenizer of the request-to-sink check. It works on bytes: names may hold any byte above
// 0x7F as PHP allows, an unterminated string or comment ends at the end of the text, and a
// "?>" ends a block outside strings and block comments.
#include "analysis/php_tokens.h"

#include <array>
#include <cctype>
#include <cstring>

namespace {

bool NameStart(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool NameChar(unsigned char c) { return std::isalnum(c) || c == '_' || c >= 0x80; }

// Longest first, so "===" wins over "==" and "=".
constexpr std::array<std::string_view, 31> kOperators = {
    "<<=", ">>=", "**=", "===", "!==", "<=>", "?\?=", "?->", "...", "==", "!=", "<>", "<=", ">=", "&&", "||",
    "??",  "->",  "=>",  "::",  ".=",  "+=",  "-=",  "*=",  "/=",  "%=", "|=", "&=", "^=", "++", "--"};

class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : m_text(text) {}

    std::vector<PhpToken> Run() {
        SkipHtml();
        while (m_pos < m_text.size()) {
            if (!Step()) SkipHtml();
        }
        return std::move(m_tokens);
    }

private:
    std::string_view m_text;
    size_t m_pos = 0;
    std::vector<PhpToken> m_tokens;

    char At(size_t i) const { return i < m_text.size() ? m_text[i] : '\0'; }
    // The first byte alone settles almost every test: most of a file is compared with every
    // operator, one after another.
    bool StartsWith(std::string_view s) const {
        return m_pos < m_text.size() && m_text[m_pos] == s[0] && m_text.substr(m_pos, s.size()) == s;
    }

    void Add(PhpTok kind, std::string text, size_t at) { m_tokens.push_back({kind, std::move(text), at}); }

    // Moves behind the next "<?php", "<?=" or "<?" (not "<?xml"); to the end when there is none.
    void SkipHtml() {
        while (true) {
            size_t open = m_text.find("<?", m_pos);
            if (open == std::string_view::npos) {
                m_pos = m_text.size();
                return;
            }
            m_pos = open + 2;
            std::string_view rest = m_text.substr(m_pos, 3);
            if (rest.size() == 3 && strncasecmp(rest.data(), "php", 3) == 0) {
                m_pos += 3;
                return;
            }
            if (At(m_pos) == '=') {
                ++m_pos;
                Add(PhpTok::Ident, "echo", open);
                return;
            }
            if (rest.size() == 3 && strncasecmp(rest.data(), "xml", 3) == 0) continue;
            return;
        }
    }

    // One token or skipped span; false at a "?>" that closes the block.
    bool Step() {
        unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
        if (std::isspace(c)) {
            ++m_pos;
            return true;
        }
        if (StartsWith("?>")) {
            Add(PhpTok::Op, ";", m_pos);
            m_pos += 2;
            return false;
        }
        if (c == '#' || StartsWith("//")) return SkipLineComment();
        if (StartsWith("/*")) {
            size_t end = m_text.find("*/", m_pos + 2);
            m_pos = end == std::string_view::npos ? m_text.size() : end + 2;
            return true;
        }
        if (c == '$' && NameStart(static_cast<unsigned char>(At(m_pos + 1)))) return ReadVariable();
        if (c == '$' && At(m_pos + 1) == '{' && ReadNamedByLiterals()) return true;
        if (NameStart(c) || (c == '\\' && NameStart(static_cast<unsigned char>(At(m_pos + 1))))) return ReadName();
        if (std::isdigit(c)) return ReadNumber();
        if (c == '\'') return ReadSingleQuoted();
        if (c == '"') return ReadDelimited('"', PhpTok::Interp);
        if (c == '`') return ReadDelimited('`', PhpTok::Backtick);
        if (StartsWith("<<<")) return ReadHeredoc();
        return ReadOperator();
    }

    bool SkipLineComment() {
        while (m_pos < m_text.size() && m_text[m_pos] != '\n') {
            if (StartsWith("?>")) return true;  // the block ends here; Step sees it next
            ++m_pos;
        }
        return true;
    }

    bool ReadVariable() {
        size_t start = m_pos++;
        size_t begin = m_pos;
        while (m_pos < m_text.size() && NameChar(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
        Add(PhpTok::Var, std::string(m_text.substr(begin, m_pos - begin)), start);
        return true;
    }

    // ${'_PO' . 'ST'}: a variable whose name is spelled by string literals is that variable.
    bool ReadNamedByLiterals() {
        size_t close = m_text.find('}', m_pos + 2);
        if (close == std::string_view::npos) return false;
        std::string inner = "<?php ";
        inner += m_text.substr(m_pos + 2, close - m_pos - 2);
        std::vector<PhpToken> parts = Tokenizer(inner).Run();
        std::string name;
        bool expectLiteral = true;
        for (const PhpToken& part : parts) {
            if (expectLiteral && part.kind == PhpTok::Str) {
                name += part.text;
            } else if (!expectLiteral && part.kind == PhpTok::Op && part.text == ".") {
            } else {
                return false;
            }
            expectLiteral = !expectLiteral;
        }
        if (name.empty() || expectLiteral) return false;
        Add(PhpTok::Var, std::move(name), m_pos);
        m_pos = close + 1;
        return true;
    }

    // A name with its namespace parts; the token keeps the last part, lower-cased.
    bool ReadName() {
        size_t start = m_pos;
        size_t partBegin = m_pos;
        while (m_pos < m_text.size()) {
            unsigned char c = static_cast<unsigned char>(m_text[m_pos]);
            if (c == '\\' && NameStart(static_cast<unsigned char>(At(m_pos + 1)))) {
                partBegin = ++m_pos;
                continue;
            }
            if (!NameChar(c)) break;
            ++m_pos;
        }
        std::string name(m_text.substr(partBegin, m_pos - partBegin));
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        Add(PhpTok::Ident, std::move(name), start);
        return true;
    }

    bool ReadNumber() {
        size_t start = m_pos;
        while (m_pos < m_text.size() && (NameChar(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '.'))
            ++m_pos;
        Add(PhpTok::Num, std::string(m_text.substr(start, m_pos - start)), start);
        return true;
    }

    bool ReadSingleQuoted() {
        size_t start = m_pos++;
        std::string value;
        while (m_pos < m_text.size() && m_text[m_pos] != '\'') {
            char c = m_text[m_pos];
            if (c == '\\' && (At(m_pos + 1) == '\'' || At(m_pos + 1) == '\\')) c = m_text[++m_pos];
            value += c;
            ++m_pos;
        }
        ++m_pos;
        Add(PhpTok::Str, std::move(value), start);
        return true;
    }

    // Whether a double-quoted body reads a variable: an unescaped "$" before a name or "{".
    static bool Interpolates(std::string_view body) {
        for (size_t i = 0; i + 1 < body.size(); ++i) {
            if (body[i] == '\\') {
                ++i;
                continue;
            }
            if (body[i] == '$' && (NameStart(static_cast<unsigned char>(body[i + 1])) || body[i + 1] == '{')) return true;
        }
        return false;
    }

    // A body with backslash escapes kept as written; a body that reads no variable is a plain literal
    // (its escapes are left undecoded: names the check compares hold none).
    bool ReadDelimited(char quote, PhpTok kind) {
        size_t start = m_pos++;
        size_t begin = m_pos;
        while (m_pos < m_text.size() && m_text[m_pos] != quote) m_pos += m_text[m_pos] == '\\' ? 2 : 1;
        if (m_pos > m_text.size()) m_pos = m_text.size();
        std::string body(m_text.substr(begin, m_pos - begin));
        ++m_pos;
        if (kind == PhpTok::Interp && !Interpolates(body)) kind = PhpTok::Str;
        Add(kind, std::move(body), start);
        return true;
    }

    bool ReadHeredoc() {
        size_t start = m_pos;
        m_pos += 3;
        while (At(m_pos) == ' ' || At(m_pos) == '\t') ++m_pos;
        bool nowdoc = At(m_pos) == '\'';
        if (nowdoc || At(m_pos) == '"') ++m_pos;
        size_t labelBegin = m_pos;
        while (m_pos < m_text.size() && NameChar(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
        std::string label(m_text.substr(labelBegin, m_pos - labelBegin));
        if (label.empty()) {
            m_pos = start + 2;  // a shift operator, not a heredoc
            Add(PhpTok::Op, "<<", start);
            return true;
        }
        size_t bodyBegin = m_text.find('\n', m_pos);
        if (bodyBegin == std::string_view::npos) bodyBegin = m_text.size();
        size_t end = FindHeredocEnd(label, bodyBegin);
        std::string body(m_text.substr(bodyBegin, end - bodyBegin));
        m_pos = end < m_text.size() ? end + label.size() : m_text.size();
        bool plain = nowdoc || body.find('$') == std::string::npos;
        Add(plain ? PhpTok::Str : PhpTok::Interp, std::move(body), start);
        return true;
    }

    // The start of the line that closes the heredoc (indentation allowed), or the text's end.
    size_t FindHeredocEnd(const std::string& label, size_t from) const {
        size_t line = from;
        while (line < m_text.size()) {
            size_t at = line + 1;
            while (at < m_text.size() && (m_text[at] == ' ' || m_text[at] == '\t')) ++at;
            if (m_text.substr(at, label.size()) == label &&
                !NameChar(static_cast<unsigned char>(At(at + label.size()))))
                return at;
            line = m_text.find('\n', line + 1);
            if (line == std::string_view::npos) break;
        }
        return m_text.size();
    }

    bool ReadOperator() {
        for (std::string_view op : kOperators) {
            if (StartsWith(op)) {
                Add(PhpTok::Op, std::string(op), m_pos);
                m_pos += op.size();
                return true;
            }
        }
        Add(PhpTok::Op, std::string(1, m_text[m_pos]), m_pos);
        ++m_pos;
        return true;
    }
};

}  // namespace

std::vector<PhpToken> TokenizePhp(std::string_view text) { return Tokenizer(text).Run(); }

std::vector<std::string> InterpolatedNames(std::string_view body) {
    std::vector<std::string> names;
    for (size_t i = 0; i + 1 < body.size(); ++i) {
        if (body[i] == '\\') {
            ++i;
            continue;
        }
        if (body[i] != '$' || !NameStart(static_cast<unsigned char>(body[i + 1]))) continue;
        size_t end = i + 1;
        while (end < body.size() && NameChar(static_cast<unsigned char>(body[end]))) ++end;
        names.emplace_back(body.substr(i + 1, end - i - 1));
        i = end - 1;
    }
    return names;
}
