// The element reader for server configuration files in XML.
#include "discovery/xml_reader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "kolt/utf8.h"

namespace {
bool IsNameChar(char c) {
    // Bytes of 0x80 and above are accepted, so UTF-8 names are read whole.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
}

// Entities decoded; false for an unknown or unterminated one.
bool DecodeEntities(const std::string& raw, std::string& out) {
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            out += raw[i];
            continue;
        }
        size_t semi = raw.find(';', i);
        // The ';' must come within 12 characters of '&': "&amp;" has it 4 after, while a lone '&'
        // or a far-off ';' fails.
        if (semi == std::string::npos || semi - i > 12) return false;
        std::string name = raw.substr(i + 1, semi - i - 1);
        bool known = false;
        // A numeric reference is read in base 16 after "#x" and in base 10 after "#"; its code
        // point is appended as UTF-8.
        if (name.size() > 1 && name[0] == '#') {
            bool hex = name[1] == 'x';
            char* end = nullptr;
            unsigned long cp = strtoul(name.c_str() + (hex ? 2 : 1), &end, hex ? 16 : 10);
            // This rejects trailing non-digits, zero, anything above 0x10FFFF, and "&#" or "&#x"
            // with no digits; "&#;" is not numeric and fails as unknown.
            if (!end || *end || cp == 0 || cp > 0x10FFFF || name.size() == (hex ? 2u : 1u)) return false;
            AppendUtf8(out, cp);
            known = true;
        }
        for (const auto& entity : kNamed) {
            if (name == entity.name) {
                out += entity.c;
                known = true;
            }
        }
        if (!known) return false;
        // The loop's ++i then steps past the ';'.
        i = semi;
    }
    return true;
}
}  // namespace

bool CXmlReader::Fail(const std::string& what) {
    m_error = "line " + std::to_string(m_line) + ": " + what;
    // Jumping to the end makes every later Next return false while the first error is kept.
    m_pos = m_text.size();
    return false;
}

void CXmlReader::Advance(size_t n) {
    // Every move through text goes through here, so m_line stays right; n is clamped to the end of
    // the text.
    for (size_t end = std::min(m_pos + n, m_text.size()); m_pos < end; ++m_pos) {
        if (m_text[m_pos] == '\n') ++m_line;
    }
}

void CXmlReader::SkipSpace() {
    while (m_pos < m_text.size()) {
        char c = m_text[m_pos];
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return;
        Advance(1);
    }
}

bool CXmlReader::SkipPast(const char* end) {
    size_t at = m_text.find(end, m_pos);
    if (at == std::string::npos) return Fail(std::string("no closing \"") + end + "\"");
    Advance(at + strlen(end) - m_pos);
    return true;
}

// <!DOCTYPE ...> with an optional internal subset in brackets.
bool CXmlReader::SkipDoctype() {
    int depth = 0;
    while (m_pos < m_text.size()) {
        char c = m_text[m_pos];
        Advance(1);
        // Brackets are counted so that a '>' inside the internal subset does not end the
        // declaration.
        if (c == '[') ++depth;
        if (c == ']') --depth;
        if (c == '>' && depth <= 0) return true;
    }
    return Fail("unterminated document type declaration");
}

bool CXmlReader::ReadName(std::string& name) {
    size_t start = m_pos;
    while (m_pos < m_text.size() && IsNameChar(m_text[m_pos])) ++m_pos;
    name = m_text.substr(start, m_pos - start);
    return !name.empty();
}

bool CXmlReader::ReadAttributes(XmlTag& tag) {
    for (;;) {
        SkipSpace();
        if (m_pos >= m_text.size()) return Fail("unterminated tag <" + tag.name + ">");
        char c = m_text[m_pos];
        if (c == '>') {
            Advance(1);
            return true;
        }
        // "/>" makes the tag Empty, but in an end tag such as "</a/>" it is an error.
        if (c == '/' && m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '>') {
            if (tag.kind == XmlTag::End) return Fail("malformed end tag </" + tag.name + ">");
            tag.kind = XmlTag::Empty;
            Advance(2);
            return true;
        }
        // An end tag may hold only whitespace before its '>'.
        if (tag.kind == XmlTag::End) return Fail("attributes in end tag </" + tag.name + ">");
        std::string name;
        if (!ReadName(name)) return Fail("malformed attribute in <" + tag.name + ">");
        SkipSpace();
        if (m_pos >= m_text.size() || m_text[m_pos] != '=') return Fail("attribute " + name + " has no value");
        Advance(1);
        SkipSpace();
        if (m_pos >= m_text.size() || (m_text[m_pos] != '"' && m_text[m_pos] != '\'')) {
            return Fail("attribute " + name + " is not quoted");
        }
        char quote = m_text[m_pos];
        // A value ends at the next quote of the same kind, so the other kind may appear inside it.
        size_t close = m_text.find(quote, m_pos + 1);
        if (close == std::string::npos) return Fail("attribute " + name + " is not closed");
        std::string raw = m_text.substr(m_pos + 1, close - m_pos - 1);
        if (raw.find('<') != std::string::npos) return Fail("'<' in attribute " + name);
        std::string value;
        if (!DecodeEntities(raw, value)) return Fail("unknown entity in attribute " + name);
        Advance(close + 1 - m_pos);
        // A repeated attribute keeps its last value.
        tag.attributes[name] = value;
    }
}

bool CXmlReader::Next(XmlTag& tag) {
    for (;;) {
        // Text between tags is skipped. When no '<' remains the result is false with no error,
        // which is a normal end.
        size_t open = m_text.find('<', m_pos);
        if (open == std::string::npos) {
            m_pos = m_text.size();
            return false;
        }
        Advance(open - m_pos);
        if (m_text.compare(m_pos, 4, "<!--") == 0) {
            if (!SkipPast("-->")) return false;
        } else if (m_text.compare(m_pos, 9, "<![CDATA[") == 0) {
            if (!SkipPast("]]>")) return false;
        } else if (m_text.compare(m_pos, 2, "<?") == 0) {
            if (!SkipPast("?>")) return false;
        } else if (m_text.compare(m_pos, 2, "<!") == 0) {
            if (!SkipDoctype()) return false;
        } else {
            tag = XmlTag();
            // The line of the '<', before any newline inside the tag is counted.
            tag.line = m_line;
            Advance(1);
            if (m_pos < m_text.size() && m_text[m_pos] == '/') {
                tag.kind = XmlTag::End;
                Advance(1);
            }
            if (!ReadName(tag.name)) return Fail("malformed tag");
            return ReadAttributes(tag);
        }
    }
}
