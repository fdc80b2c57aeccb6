// Form and query parsing and canonical encoding.
#include "form.h"

namespace tevacloud {

namespace {

// Splits "k=v&k=v" text into ordered key/value pairs, decoding percent escapes and treating "+" as
// a blank. It also re-encodes pairs in one canonical form: unreserved bytes are kept and every
// other byte becomes "%" plus two uppercase hex digits. FieldValue reads the pairs that ParseForm
// produced.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Each byte is read as unsigned, so the shift and the mask each give 0 to 15. A blank becomes
// "%20", "+" becomes "%2B", and byte 0xE9 becomes "%E9".
void AppendEncoded(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : text) {
        if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
}

}  // namespace

std::string PercentDecode(std::string_view text, bool plusIsBlank) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A "%" without two hex digits after it is kept as it is, so "%zz" passes through
        // unchanged. With plusIsBlank set, "a%2Bb+c" decodes to "a+b c".
        if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += (c == '+' && plusIsBlank) ? ' ' : c;
        }
    }
    return out;
}

bool ParseForm(std::string_view text, FormFields& fields, size_t maxFields) {
    fields.clear();
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view piece = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pieces, from "&&" or a trailing "&", are skipped and do not count toward
        // maxFields. A piece without "=" gets an empty value, so "a=1&&b" gives ("a","1") and
        // ("b","").
        if (piece.empty()) continue;
        // The check comes before adding, so exactly maxFields fields are accepted. On false,
        // fields still holds the first maxFields pairs.
        if (fields.size() == maxFields) return false;
        size_t eq = piece.find('=');
        std::string_view key = piece.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        fields.emplace_back(PercentDecode(key, true), PercentDecode(value, true));
    }
    return true;
}

// Returns the first match, so a missing key and an empty value look the same to the caller.
std::string FieldValue(const FormFields& fields, std::string_view key) {
    for (const auto& [k, v] : fields)
        if (k == key) return v;
    return {};
}

std::string EncodeForm(const FormFields& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        AppendEncoded(out, k);
        out += '=';
        AppendEncoded(out, v);
    }
    return out;
}

}  // namespace tevacloud
