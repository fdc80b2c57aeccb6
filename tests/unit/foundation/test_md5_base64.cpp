// MD5 against the RFC 1321 test suite and Base64 against the RFC 4648 vectors.
#include <gtest/gtest.h>

#include <string>

#include "analysis/base64.h"
#include "analysis/md5.h"

// Reused below for the Base64 input and output pairs.
struct DigestCase {
    const char* input;
    const char* expected;
};

const DigestCase kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(MD5, Rfc1321SuiteOneShot) {
    for (const auto& c : kRfc1321) {
        EXPECT_EQ(md5(std::string(c.input)), c.expected) << '"' << c.input << '"';
        // The string constructor must hash and finalize at once, since hexdigest is read directly
        // and stays empty before finalize.
        EXPECT_EQ(MD5(std::string(c.input)).hexdigest(), c.expected);
    }
}

// Feeding the same bytes in pieces of every size must not change the digest; this walks the
// block-boundary and padding paths (55, 56, 63, 64 bytes left over).
TEST(MD5, IncrementalPiecesGiveTheSameDigest) {
    for (const auto& c : kRfc1321) {
        std::string text(c.input);
        // Piece sizes 1 to 7 leave different tails. For example, the 80-character input with piece
        // 7 ends with a 3-byte update (80 = 11 × 7 + 3).
        for (size_t piece = 1; piece <= 7; ++piece) {
            MD5 d;
            for (size_t i = 0; i < text.size(); i += piece) d.update(text.data() + i, std::min(piece, text.size() - i));
            EXPECT_EQ(d.finalize().hexdigest(), c.expected) << "piece " << piece;
        }
    }
    // Lengths around 56 and 64 bytes, where padding spills into another block, are each fed in two
    // uneven updates. For example, 64 is split into 21 and 43.
    for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string text(len, 'x');
        MD5 split;
        split.update(text.data(), len / 3);
        split.update(text.data() + len / 3, len - len / 3);
        EXPECT_EQ(split.finalize().hexdigest(), md5(text)) << len;
    }
}

TEST(MD5, KnownLongAndBinaryInputs) {
    // One million 'a' (a widely published value) and bytes with zeros in them.
    EXPECT_EQ(md5(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
    const char bytes[] = {'\0', '\x01', '\xff', '\0'};
    EXPECT_EQ(md5(bytes, sizeof bytes).size(), 32u);
    // The pointer-and-length form counts embedded zero bytes, so dropping the final zero changes
    // the digest.
    EXPECT_NE(md5(bytes, sizeof bytes), md5(bytes, 3));
}

TEST(MD5, HexdigestIsEmptyBeforeFinalize) {
    MD5 d;
    d.update("abc", 3);
    EXPECT_EQ(d.hexdigest(), "");
    d.finalize();
    EXPECT_EQ(d.hexdigest(), "900150983cd24fb0d6963f7d28e17f72");
    // init resets the state, so finalizing straight away gives the digest of empty input.
    d.init();
    EXPECT_EQ(d.finalize().hexdigest(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Base64, Rfc4648Vectors) {
    const DigestCase cases[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    // strlen is enough here because none of the inputs contain zero bytes.
    for (const auto& c : cases) EXPECT_EQ(base64_encode(c.input, strlen(c.input)), c.expected) << c.input;
}

TEST(Base64, HighBytesUseTheWholeAlphabetWithoutLineBreaks) {
    const unsigned char bytes[] = {0xfb, 0xff, 0xbf, 0x00};
    // 0xfb 0xff 0xbf encode to "+/+/", using the last two alphabet characters. The single 0x00
    // left over gives "AA==".
    EXPECT_EQ(base64_encode(bytes, sizeof bytes), "+/+/AA==");
    std::string big(300, '\x7f');
    CXString encoded = base64_encode(big.data(), big.size());
    // 300 bytes make 100 groups of three, so 400 characters, with no line breaks inserted.
    EXPECT_EQ(encoded.size(), 400u);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
}
