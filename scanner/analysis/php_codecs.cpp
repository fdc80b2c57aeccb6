// ROT13, URL decoding, Base64, zlib, bzip2, hexadecimal and XOR decoding for the deobfuscator's
// function layers.
#include "analysis/php_codecs.h"

#include <bzlib.h>
#include <zlib.h>

#include <cstring>

namespace {

unsigned char Rot13(unsigned char c) {
    // Shifts letters 13 places within their case, wrapping around: 'n' becomes 'a' and 'A' becomes
    // 'N'; every other byte passes unchanged.
    if (c >= 'a' && c <= 'z') return static_cast<unsigned char>('a' + (c - 'a' + 13) % 26);
    if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>('A' + (c - 'A' + 13) % 26);
    return c;
}

unsigned char HexValue(unsigned char c) {
    if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
    // Characters other than A-F and a-f are read as decimal digits by subtraction.
    return static_cast<unsigned char>(c - '0');
}

// Decodes [text, text+len) into dst (which may equal text); returns the decoded length.
size_t UrlDecodeRange(char* dst, const char* text, size_t len) {
    // out never passes i, so decoding into the same buffer it reads from works in place.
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

// Rewrites the text in place up to its terminating NUL and returns the same pointer.
char* str_rot13(char* text) {
    for (char* p = text; *p; ++p) *p = static_cast<char>(Rot13(static_cast<unsigned char>(*p)));
    return text;
}

void str_rot13(std::string& text) {
    for (char& c : text) c = static_cast<char>(Rot13(static_cast<unsigned char>(c)));
}

char* urldecode(char* text) {
    // Decoded text is never longer than the input, so the new terminator lands inside the buffer.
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
        // A final group of a single character is dropped.
        if (have < 2) break;
        char ch[4] = {'=', '=', '=', '='};
        for (size_t i = 0; i < have; ++i) ch[i] = kept[g + i];
        unsigned v[4];
        for (int i = 0; i < 4; ++i) {
            int b = Base64Value(static_cast<unsigned char>(ch[i]));
            // "QQ" pads to "QQ==", giving v = 16, 16, 64, 64, and yields only the first byte 4*16
            // + 16/16 = 65, "A".
            v[i] = b >= 0 ? static_cast<unsigned>(b) : (i == 0 ? 0u : 64u);
        }
        // The & 0xFF keeps the low byte of each sum, since the shifted values can exceed eight
        // bits.
        out += static_cast<char>((4 * v[0] + v[1] / 16) & 0xFF);
        if (ch[2] != '=') out += static_cast<char>((16 * v[1] + v[2] / 4) & 0xFF);
        if (ch[3] != '=') out += static_cast<char>((64 * v[2] + v[3]) & 0xFF);
    }
    return out;
}

namespace {

int WindowBits(ZlibFraming framing) {
    switch (framing) {
    // Negative window bits make zlib expect raw deflate with no header; adding 16 makes it expect
    // a gzip header.
    case ZlibFraming::Raw: return -MAX_WBITS;
    case ZlibFraming::Zlib: return MAX_WBITS;
    case ZlibFraming::Gzip: return MAX_WBITS + 16;
    }
    // Reached only for a value outside the enum's named cases.
    return MAX_WBITS;
}

// Owns one inflate stream.
class InflateStream {
public:
    // ok_ records whether init succeeded, so the destructor ends only a stream that was
    // initialized.
    explicit InflateStream(int windowBits) { ok_ = inflateInit2(&z_, windowBits) == Z_OK; }
    ~InflateStream() {
        if (ok_) inflateEnd(&z_);
    }
    InflateStream(const InflateStream&) = delete;
    InflateStream& operator=(const InflateStream&) = delete;
    bool ok() const { return ok_; }
    z_stream& z() { return z_; }

private:
    z_stream z_{};
    bool ok_ = false;
};

// Owns one bzip2 decompression stream.
class Bunzip2Stream {
public:
    // The two zeros ask for no progress messages and the normal, not low-memory, decompressor.
    Bunzip2Stream() { ok_ = BZ2_bzDecompressInit(&z_, 0, 0) == BZ_OK; }
    ~Bunzip2Stream() {
        if (ok_) BZ2_bzDecompressEnd(&z_);
    }
    Bunzip2Stream(const Bunzip2Stream&) = delete;
    Bunzip2Stream& operator=(const Bunzip2Stream&) = delete;
    bool ok() const { return ok_; }
    bz_stream& z() { return z_; }

private:
    bz_stream z_{};
    bool ok_ = false;
};

int HexDigit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Inflate(std::string_view data, ZlibFraming framing, size_t maxOut) {
    std::string out;
    if (data.empty() || maxOut == 0) return out;
    InflateStream stream(WindowBits(framing));
    if (!stream.ok()) return out;
    z_stream& z = stream.z();
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    // avail_in is 32 bits wide, so input beyond UINT32_MAX bytes is never offered to the stream.
    z.avail_in = static_cast<uInt>(data.size() < UINT32_MAX ? data.size() : UINT32_MAX);
    char chunk[16384];
    // Each pass refills one 16 KiB chunk and appends only what fits under maxOut, so the output
    // never exceeds it.
    for (;;) {
        z.next_out = reinterpret_cast<Bytef*>(chunk);
        z.avail_out = sizeof chunk;
        int rc = inflate(&z, Z_NO_FLUSH);
        size_t got = sizeof chunk - z.avail_out;
        size_t room = maxOut - out.size();
        out.append(chunk, got < room ? got : room);
        // Any code but Z_OK, either the stream's end or an error, stops the loop with what was
        // decoded kept, so a corrupt stream can still return a prefix.
        if (rc != Z_OK || out.size() >= maxOut) break;
        // With no output produced and no input left no further progress can come, so this ends the
        // loop.
        if (got == 0 && z.avail_in == 0) break;
    }
    return out;
}

std::string Bunzip2(std::string_view data, size_t maxOut) {
    std::string out;
    if (data.empty() || maxOut == 0) return out;
    Bunzip2Stream stream;
    if (!stream.ok()) return out;
    bz_stream& z = stream.z();
    z.next_in = const_cast<char*>(data.data());
    z.avail_in = static_cast<unsigned>(data.size() < UINT32_MAX ? data.size() : UINT32_MAX);
    char chunk[16384];
    for (;;) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        int rc = BZ2_bzDecompress(&z);
        size_t got = sizeof chunk - z.avail_out;
        size_t room = maxOut - out.size();
        out.append(chunk, got < room ? got : room);
        // Same rule as in Inflate: BZ_STREAM_END or an error ends decoding with the output so far.
        if (rc != BZ_OK || out.size() >= maxOut) break;
        if (got == 0 && z.avail_in == 0) break;
    }
    return out;
}

bool HexToBytes(std::string_view hex, std::string& out) {
    out.clear();
    out.reserve(hex.size() / 2 + 1);
    for (size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(static_cast<unsigned char>(hex[i]));
        // An odd last digit pairs with 0, so "abc" gives the bytes 0xAB and 0xC0.
        int lo = i + 1 < hex.size() ? HexDigit(static_cast<unsigned char>(hex[i + 1])) : 0;
        // The first non-hex digit returns false, leaving out with the bytes decoded before it.
        if (hi < 0 || lo < 0) return false;
        out += static_cast<char>(hi << 4 | lo);
    }
    return true;
}

std::string XorStrings(std::string_view a, std::string_view b) {
    // The output is as long as the shorter input; e.g. 'A' (0x41) against ' ' (0x20) gives 'a'
    // (0x61).
    std::string out(a.size() < b.size() ? a.size() : b.size(), '\0');
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(a[i] ^ b[i]);
    return out;
}
