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

// Valid only for shifts from 1 to 31, because a shift of 0 would make the right shift 32 bits
// wide, which is undefined; the steps below pass only 4 to 23.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// MD5 reads each message word in little-endian order on every host, so the word is built byte by
// byte rather than cast; bytes 01 02 03 04 give 0x04030201, and the block needs no alignment.
inline uint32_t LoadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The inverse of LoadLe32; it writes both the bit length and the digest words in the byte order
// MD5 defines.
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

// Finalizes at once, so any later update on this object is ignored and only hexdigest or digest
// are useful.
MD5::MD5(const std::string& text) {
    init();
    update(text);
    finalize();
}

// Loads the chaining values MD5 starts from and clears the byte count; a finalized object must
// pass through init again before it can hash another message.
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

    // The 64 steps are written out with constant message indices and shifts so that the
    // compiler keeps the state in registers; each step rotates the roles of a, b, c and d.
    MD5_STEP(MD5_F, a, b, c, d, x[0], kSine[0], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], kSine[1], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], kSine[2], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], kSine[3], 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], kSine[4], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], kSine[5], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], kSine[6], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], kSine[7], 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], kSine[8], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], kSine[9], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], kSine[10], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], kSine[11], 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], kSine[12], 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], kSine[13], 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], kSine[14], 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], kSine[15], 22);

    MD5_STEP(MD5_G, a, b, c, d, x[1], kSine[16], 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], kSine[17], 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], kSine[18], 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], kSine[19], 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], kSine[20], 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], kSine[21], 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], kSine[22], 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], kSine[23], 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], kSine[24], 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], kSine[25], 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], kSine[26], 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], kSine[27], 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], kSine[28], 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], kSine[29], 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], kSine[30], 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], kSine[31], 20);

    MD5_STEP(MD5_H, a, b, c, d, x[5], kSine[32], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], kSine[33], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], kSine[34], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], kSine[35], 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], kSine[36], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], kSine[37], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], kSine[38], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], kSine[39], 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], kSine[40], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], kSine[41], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], kSine[42], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], kSine[43], 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], kSine[44], 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], kSine[45], 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], kSine[46], 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], kSine[47], 23);

    MD5_STEP(MD5_I, a, b, c, d, x[0], kSine[48], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], kSine[49], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], kSine[50], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], kSine[51], 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], kSine[52], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], kSine[53], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], kSine[54], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], kSine[55], 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], kSine[56], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], kSine[57], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], kSine[58], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], kSine[59], 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], kSine[60], 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], kSine[61], 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], kSine[62], 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], kSine[63], 21);

    // Adding the block's result onto the state it started from (rather than replacing it) chains
    // each block to all earlier ones.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

// m_bytes counts every byte given so far, and m_buffer holds the first m_bytes % 64 of them that
// do not yet fill a block; after finalize, input is dropped without notice.
void MD5::update(const void* data, size_t length) {
    if (m_finalized || length == 0) return;
    const uint8_t* in = static_cast<const uint8_t*>(data);
    size_t used = m_bytes % 64;
    m_bytes += length;

    // Completes a partial block first: with 60 bytes buffered and 10 arriving, 4 fill the block,
    // it is transformed, and the other 6 go on below.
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
    // Whole blocks are transformed straight from the caller's memory without copying, and the
    // remainder (under 64 bytes) starts a new partial block.
    for (; length >= 64; in += 64, length -= 64) transform(in);
    memcpy(m_buffer, in, length);
}

MD5& MD5::finalize() {
    if (m_finalized) return *this;
    // Taken before the padding updates below raise m_bytes; the multiplication wraps modulo 2^64,
    // so only the low 64 bits of the length are kept.
    uint64_t bitLength = m_bytes * 8;
    // Pad with one 1 bit, zeros up to 56 bytes modulo 64, then the length in bits.
    static const uint8_t kPadding[64] = {0x80};
    size_t used = m_bytes % 64;
    // Makes m_bytes % 64 equal 56 so the 8 length bytes end a block: used 0 pads 56 bytes, used 55
    // pads 1 (only the 0x80 byte), and used 56 pads 64, spilling into an extra block.
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    update(kPadding, padLength);
    uint8_t lengthBytes[8];
    StoreLe32(lengthBytes, uint32_t(bitLength));
    StoreLe32(lengthBytes + 4, uint32_t(bitLength >> 32));
    update(lengthBytes, 8);

    // The digest is the four state words, each written low byte first.
    for (int i = 0; i < 4; ++i) StoreLe32(m_digest + 4 * i, m_state[i]);
    m_finalized = true;
    return *this;
}

// Before finalize the digest is still all zeros, so the empty text is returned instead of a wrong
// value.
CXString MD5::hexdigest() const {
    if (!m_finalized) return CXString();
    static const char kHex[] = "0123456789abcdef";
    CXString out(32, '0');
    for (int i = 0; i < 16; ++i) {
        // The high nibble comes first, so a byte 0xa5 becomes "a5".
        out[2 * i] = kHex[m_digest[i] >> 4];
        out[2 * i + 1] = kHex[m_digest[i] & 15];
    }
    return out;
}

CXString md5(const std::string& text) { return md5(text.data(), text.size()); }

// With length 0 the update does nothing, yet finalize still pads, so the result is the digest of
// the empty message.
CXString md5(const void* data, size_t length) {
    MD5 digest;
    digest.update(data, length);
    return digest.finalize().hexdigest();
}
