// MD5 message digest, written from the algorithm's description in RFC 1321.
#include "analysis/md5.h"

#include <cstring>

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// One step of a round: a = b + ((a + f + x + t) <<< s).
#define MD5_STEP(f, a, b, c, d, x, t, s) \
    (a) += f((b), (c), (d)) + (x) + (t); \
    (a) = Rotl((a), (s)) + (b)

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

}  // namespace

MD5::MD5(const std::string& text) {
    init();
    update(text);
    finalize();
}

void MD5::init() {
    m_state[0] = 0x67452301;
    m_state[1] = 0xefcdab89;
    m_state[2] = 0x98badcfe;
    m_state[3] = 0x10325476;
    m_bytes = 0;
    m_finalized = false;
    memset(m_buffer, 0, sizeof m_buffer);
    memset(m_digest, 0, sizeof m_digest);
}

void MD5::transform(const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadLe32(block + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    static constexpr int kShiftF[4] = {7, 12, 17, 22};
    static constexpr int kShiftG[4] = {5, 9, 14, 20};
    static constexpr int kShiftH[4] = {4, 11, 16, 23};
    static constexpr int kShiftI[4] = {6, 10, 15, 21};

    // The four rounds differ in their function, message-word order and shifts; the rotation of
    // the registers a, b, c, d is written out four steps at a time.
    for (int i = 0; i < 16; i += 4) {
        MD5_STEP(MD5_F, a, b, c, d, x[i], kSine[i], kShiftF[0]);
        MD5_STEP(MD5_F, d, a, b, c, x[i + 1], kSine[i + 1], kShiftF[1]);
        MD5_STEP(MD5_F, c, d, a, b, x[i + 2], kSine[i + 2], kShiftF[2]);
        MD5_STEP(MD5_F, b, c, d, a, x[i + 3], kSine[i + 3], kShiftF[3]);
    }
    for (int i = 16; i < 32; i += 4) {
        MD5_STEP(MD5_G, a, b, c, d, x[(5 * i + 1) % 16], kSine[i], kShiftG[0]);
        MD5_STEP(MD5_G, d, a, b, c, x[(5 * (i + 1) + 1) % 16], kSine[i + 1], kShiftG[1]);
        MD5_STEP(MD5_G, c, d, a, b, x[(5 * (i + 2) + 1) % 16], kSine[i + 2], kShiftG[2]);
        MD5_STEP(MD5_G, b, c, d, a, x[(5 * (i + 3) + 1) % 16], kSine[i + 3], kShiftG[3]);
    }
    for (int i = 32; i < 48; i += 4) {
        MD5_STEP(MD5_H, a, b, c, d, x[(3 * i + 5) % 16], kSine[i], kShiftH[0]);
        MD5_STEP(MD5_H, d, a, b, c, x[(3 * (i + 1) + 5) % 16], kSine[i + 1], kShiftH[1]);
        MD5_STEP(MD5_H, c, d, a, b, x[(3 * (i + 2) + 5) % 16], kSine[i + 2], kShiftH[2]);
        MD5_STEP(MD5_H, b, c, d, a, x[(3 * (i + 3) + 5) % 16], kSine[i + 3], kShiftH[3]);
    }
    for (int i = 48; i < 64; i += 4) {
        MD5_STEP(MD5_I, a, b, c, d, x[(7 * i) % 16], kSine[i], kShiftI[0]);
        MD5_STEP(MD5_I, d, a, b, c, x[(7 * (i + 1)) % 16], kSine[i + 1], kShiftI[1]);
        MD5_STEP(MD5_I, c, d, a, b, x[(7 * (i + 2)) % 16], kSine[i + 2], kShiftI[2]);
        MD5_STEP(MD5_I, b, c, d, a, x[(7 * (i + 3)) % 16], kSine[i + 3], kShiftI[3]);
    }

    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void MD5::update(const void* data, size_t length) {
    if (m_finalized || length == 0) return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t used = m_bytes % 64;
    m_bytes += length;

    if (used) {
        size_t room = 64 - used;
        if (length < room) {
            memcpy(m_buffer + used, in, length);
            return;
        }
        memcpy(m_buffer + used, in, room);
        transform(m_buffer);
        in += room;
        length -= room;
    }
    for (; length >= 64; in += 64, length -= 64) transform(in);
    memcpy(m_buffer, in, length);
}

MD5& MD5::finalize() {
    if (m_finalized) return *this;
    uint64_t bitLength = m_bytes * 8;
    // Pad with one 1 bit, zeros up to 56 bytes modulo 64, then the length in bits.
    static const uint8_t kPadding[64] = {0x80};
    size_t used = m_bytes % 64;
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    update(kPadding, padLength);
    uint8_t lengthBytes[8];
    StoreLe32(lengthBytes, uint32_t(bitLength));
    StoreLe32(lengthBytes + 4, uint32_t(bitLength >> 32));
    update(lengthBytes, 8);

    for (int i = 0; i < 4; ++i) StoreLe32(m_digest + 4 * i, m_state[i]);
    m_finalized = true;
    return *this;
}

CXString MD5::hexdigest() const {
    if (!m_finalized) return CXString();
    static const char kHex[] = "0123456789abcdef";
    CXString out(32, '0');
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = kHex[m_digest[i] >> 4];
        out[2 * i + 1] = kHex[m_digest[i] & 15];
    }
    return out;
}

CXString md5(const std::string& text) { return md5(text.data(), text.size()); }

CXString md5(const void* data, size_t length) {
    MD5 digest;
    digest.update(data, length);
    return digest.finalize().hexdigest();
}
