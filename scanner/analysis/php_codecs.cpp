// ROT13, URL decoding and Base64 decoding for the deobfuscator's function layers.
#include "analysis/php_codecs.h"

#include <cstring>

namespace {

unsigned char Rot13(unsigned char c) {
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>('a' + (c - 'a' + 13) % 26);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>('A' + (c - 'A' + 13) % 26);
    return c;
}

unsigned char HexValue(unsigned char c) {
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    return static_cast<unsigned char>(c - '0');
}

// Decodes [text, text+len) into dst (which may equal text); returns the decoded length.
size_t UrlDecodeRange(char* dst, const char* text, size_t len) {
    size_t out = 0;
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '+') {
            dst[out++] = ' ';
        } else if (c == '%' && len - i > 2) {
            unsigned char hi = HexValue(static_cast<unsigned char>(text[i + 1]));
            unsigned char lo = HexValue(static_cast<unsigned char>(text[i + 2]));
            dst[out++] = static_cast<char>(static_cast<unsigned char>((hi << 4) + lo));
            i += 2;
        } else {
            dst[out++] = static_cast<char>(c);
        }
    }
    return out;
}

int Base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

char* str_rot13(char* text) {
    for (char* p = text; *p; ++p) *p = static_cast<char>(Rot13(static_cast<unsigned char>(*p)));
    return text;
}

void str_rot13(std::string& text) {
    for (char& c : text) c = static_cast<char>(Rot13(static_cast<unsigned char>(c)));
}

char* urldecode(char* text) {
    size_t n = UrlDecodeRange(text, text, strlen(text));
    text[n] = '\0';
    return text;
}

void urldecode(std::string& text) { text.resize(UrlDecodeRange(text.data(), text.data(), text.size())); }

// Groups of four alphabet characters or "=" fillers. In a group, "=" in the first place
// counts 0 and elsewhere marks the bytes it would complete as absent; a last group cut short
// counts its missing places as "=", and a lone character cannot make a byte.
std::string Base64_Decode(std::string_view text) {
    std::string kept;
    kept.reserve(text.size());
    for (char c : text)
        if (c == '=' || Base64Value(static_cast<unsigned char>(c)) >= 0) kept += c;

    std::string out;
    out.reserve(kept.size() / 4 * 3 + 3);
    for (size_t g = 0; g < kept.size(); g += 4) {
        size_t have = kept.size() - g < 4 ? kept.size() - g : 4;
        if (have < 2) break;
        char ch[4] = {'=', '=', '=', '='};
        for (size_t i = 0; i < have; ++i) ch[i] = kept[g + i];
        unsigned v[4];
        for (int i = 0; i < 4; ++i) {
            int b = Base64Value(static_cast<unsigned char>(ch[i]));
            v[i] = b >= 0 ? static_cast<unsigned>(b) : (i == 0 ? 0u : 64u);
        }
        out += static_cast<char>((4 * v[0] + v[1] / 16) & 0xFF);
        if (ch[2] != '=') out += static_cast<char>((16 * v[1] + v[2] / 4) & 0xFF);
        if (ch[3] != '=') out += static_cast<char>((64 * v[2] + v[3]) & 0xFF);
    }
    size_t zero = out.find('\0');
    if (zero != std::string::npos) out.resize(zero);
    return out;
}
