// EscapeControls: visible escapes for control bytes, C1 controls and invalid UTF-8.
#include "kolt/xescape.h"

#include <cstdio>

namespace {

void AppendHex(std::string& out, const char* prefix, unsigned value, int digits) {
    char buf[16];
    snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
    out += buf;
}

// Length of the valid UTF-8 sequence starting at text[i] (2 to 4), or 0.
size_t Utf8SequenceLength(std::string_view text, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    size_t len = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 && lead < 0xE0 ? 2 : 0;
    if (len == 0 || i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    unsigned char second = byte(i + 1);
    // Overlong forms, surrogates and values past U+10FFFF are not valid.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second >= 0xA0) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second >= 0x90))
        return 0;
    return len;
}

// U+2028/U+2029 (line and paragraph separators) and the bidirectional embeddings, overrides
// and isolates: printed raw they break a line or reorder what the operator reads.
unsigned LineOrDirectionControl(std::string_view seq) {
    if (seq.size() != 3 || static_cast<unsigned char>(seq[0]) != 0xE2) return 0;
    unsigned cp = ((0xE2u & 0x0F) << 12) | ((static_cast<unsigned char>(seq[1]) & 0x3Fu) << 6) |
                  (static_cast<unsigned char>(seq[2]) & 0x3Fu);
    bool hidden = (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
    return hidden ? cp : 0;
}

void AppendSingleByte(std::string& out, unsigned char c) {
    switch (c) {
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case 0x1B: out += "\\e"; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    if (c < 0x20 || c >= 0x7F)
        AppendHex(out, "\\x", c, 2);
    else
        out += static_cast<char>(c);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            AppendSingleByte(out, c);
            ++i;
            continue;
        }
        size_t len = Utf8SequenceLength(text, i);
        if (len == 0) {
            AppendSingleByte(out, c);
            ++i;
            continue;
        }
        unsigned char second = static_cast<unsigned char>(text[i + 1]);
        if (c == 0xC2 && second < 0xA0)  // U+0080..U+009F: the C1 controls
            AppendHex(out, "\\u", second, 4);
        else if (unsigned cp = LineOrDirectionControl(text.substr(i, len)))
            AppendHex(out, "\\u", cp, 4);
        else
            out.append(text.substr(i, len));
        i += len;
    }
    return out;
}
