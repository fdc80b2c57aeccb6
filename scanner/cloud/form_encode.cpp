// Quote doubling and percent-encoding of values sent to the service.
#include "cloud/form_encode.h"

CXString DoubleQuotes(const CXString& text) {
    CXString out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        out += c;
        // "it's" becomes "it''s"; every other character is copied as is.
        if (c == '\'') out += '\'';
    }
    return out;
}

CXString FormEncode(const CXString& value) {
    static const char kHex[] = "0123456789ABCDEF";
    CXString out;
    // Three output bytes per input byte is the worst case, when nothing is plain.
    out.reserve(value.size() * 3);
    // Unsigned bytes keep the nibble indexes within kHex for bytes from 0x80, so 0xE9 becomes
    // "%E9"; "a b&" becomes "a%20b%26".
    for (unsigned char c : value) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '.' || c == '_' || c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

CXString MultipartFileName(const CXString& name) {
    CXString out;
    out.reserve(name.size());
    // Only these three characters are encoded; backslashes and every other character pass through.
    for (char c : name) {
        if (c == '"') out += "%22";
        else if (c == '\r') out += "%0D";
        else if (c == '\n') out += "%0A";
        else out += c;
    }
    return out;
}
