// Base64 encoder for report bodies.
#include "analysis/base64.h"

CXString base64_encode(const unsigned char* data, size_t length) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    CXString out;
    // Every 3 input bytes or fewer make 4 characters; 5 bytes reserve (7/3)*4 = 8.
    out.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = unsigned(data[i]) << 16 | unsigned(data[i + 1]) << 8 | data[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One byte left gives two characters and "==", two give three and "=". For "M" (0x4D), v>>18
    // is 19 ('T') and (v>>12)&63 is 16 ('Q'), giving "TQ==".
    size_t rest = length - i;
    if (rest) {
        unsigned v = unsigned(data[i]) << 16 | (rest == 2 ? unsigned(data[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}
