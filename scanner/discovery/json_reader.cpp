// The JSON reader for configuration files (RFC 8259 syntax, UTF-8 passed through).
#include "discovery/json_reader.h"

#include <cstring>

namespace {
// Recursive-descent parser over a borrowed text, so the text must outlive it; m_pos is the read
// position, m_line the line it is on, and the first failure's message waits in m_error for
// Document to prefix with the line.
class CJsonParser {
public:
    explicit CJsonParser(const std::string& text) : m_text(text) {}

    bool Document(JsonValue& value, std::string& error) {
        if (!Value(value, 0)) {
            error = "line " + std::to_string(m_line) + ": " + m_error;
            return false;
        }
        // Whitespace after the value is allowed, anything else fails: "1 2" stops at the "2".
        Skip();
        if (m_pos != m_text.size()) {
            error = "line " + std::to_string(m_line) + ": text after the document";
            return false;
        }
        return true;
    }

private:
    bool Fail(const char* what) {
        m_error = what;
        return false;
    }

    void Skip() {
        while (m_pos < m_text.size()) {
            char c = m_text[m_pos];
            if (c == '\n') ++m_line;
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
            ++m_pos;
        }
    }

    bool Value(JsonValue& value, size_t depth) {
        // The top value has depth 0 and each container gives its items one more, so a value at
        // depth 129 fails.
        if (depth > kMaxJsonDepth) return Fail("nested too deep");
        Skip();
        value.line = m_line;
        if (m_pos >= m_text.size()) return Fail("unexpected end");
        char c = m_text[m_pos];
        if (c == '{') return Container(value, depth, '}', JsonValue::Object);
        if (c == '[') return Container(value, depth, ']', JsonValue::Array);
        if (c == '"') {
            value.kind = JsonValue::String;
            return String(value.text);
        }
        // A literal matches by its leading letters alone; "truex" reads as true and then fails on
        // the "x" at the caller's next check.
        for (const char* literal : {"true", "false", "null"}) {
            if (m_text.compare(m_pos, strlen(literal), literal) == 0) {
                value.kind = literal[0] == 'n' ? JsonValue::Null : JsonValue::Bool;
                value.text = literal;
                m_pos += strlen(literal);
                return true;
            }
        }
        return Number(value);
    }

    bool Container(JsonValue& value, size_t depth, char close, JsonValue::Kind kind) {
        value.kind = kind;
        ++m_pos;
        Skip();
        // An empty container closes at once; otherwise a trailing comma is refused, since "[1,]"
        // sends ']' to Value and {"a":1,} fails on the member name.
        if (m_pos < m_text.size() && m_text[m_pos] == close) {
            ++m_pos;
            return true;
        }
        for (;;) {
            if (kind == JsonValue::Object) {
                Skip();
                std::string key;
                if (m_pos >= m_text.size() || m_text[m_pos] != '"' || !String(key)) return Fail("expected a member name");
                Skip();
                if (m_pos >= m_text.size() || m_text[m_pos] != ':') return Fail("expected ':'");
                ++m_pos;
                // Keys and items grow together in an object, so keys[i] names items[i].
                value.keys.push_back(std::move(key));
            }
            value.items.emplace_back();
            if (!Value(value.items.back(), depth + 1)) return false;
            Skip();
            if (m_pos >= m_text.size()) return Fail("unexpected end");
            char c = m_text[m_pos++];
            if (c == close) return true;
            if (c != ',') return Fail("expected ',' or the end of the container");
        }
    }

    bool String(std::string& out) {
        ++m_pos;
        while (m_pos < m_text.size()) {
            unsigned char c = static_cast<unsigned char>(m_text[m_pos++]);
            if (c == '"') return true;
            // Bytes at 0x80 and above are copied as they are, so UTF-8 in the text passes through
            // unchanged; raw control characters must be escaped.
            if (c < 0x20) return Fail("control character in a string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            // A backslash at the end of the text leaves the loop and reports an unterminated
            // string.
            if (m_pos >= m_text.size()) break;
            char e = m_text[m_pos++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!Unicode(out)) return false;
                break;
            default:
                return Fail("unknown escape in a string");
            }
        }
        return Fail("unterminated string");
    }

    bool Hex4(unsigned& cp) {
        if (m_pos + 4 > m_text.size()) return Fail("short \\u escape");
        cp = 0;
        for (int i = 0; i < 4; ++i) {
            char h = m_text[m_pos++];
            // Each hex digit fills the next four bits: "00e9" gives 0xE9.
            cp <<= 4;
            if (h >= '0' && h <= '9') cp |= unsigned(h - '0');
            else if (h >= 'a' && h <= 'f') cp |= unsigned(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') cp |= unsigned(h - 'A' + 10);
            else return Fail("bad \\u escape");
        }
        return true;
    }

    bool Unicode(std::string& out) {
        unsigned cp;
        if (!Hex4(cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00 && m_text.compare(m_pos, 2, "\\u") == 0) {
            m_pos += 2;
            unsigned low;
            if (!Hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("bad surrogate pair");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        // The code point is written as UTF-8 in one to four bytes: 0xE9 falls under 0x800 and
        // becomes 0xC3 0xA9.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
        return true;
    }

    // A number is kept as spelled: the run of digits, '.', 'e', 'E', '+' and '-' after an optional
    // minus; with nothing in that run, as for a stray letter, it fails.
    bool Number(JsonValue& value) {
        size_t start = m_pos;
        if (m_pos < m_text.size() && m_text[m_pos] == '-') ++m_pos;
        size_t digits = m_pos;
        while (m_pos < m_text.size() && strchr("0123456789.eE+-", m_text[m_pos]) && m_text[m_pos]) ++m_pos;
        if (m_pos == digits) return Fail("unexpected character");
        value.kind = JsonValue::Number;
        value.text = m_text.substr(start, m_pos - start);
        return true;
    }

    const std::string& m_text;
    size_t m_pos = 0;
    int m_line = 1;
    std::string m_error;
};
}  // namespace

const JsonValue* JsonValue::Member(const std::string& key) const {
    if (kind != Object) return nullptr;
    // Searched from the end, so of repeated names the last one wins.
    for (size_t i = keys.size(); i-- > 0;) {
        if (keys[i] == key) return &items[i];
    }
    return nullptr;
}

bool ParseJson(const std::string& text, JsonValue& value, std::string& error) {
    // Reset so nothing from an earlier use remains; on failure value holds the part built before
    // the error.
    value = JsonValue();
    return CJsonParser(text).Document(value, error);
}
