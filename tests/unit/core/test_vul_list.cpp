// Reading the hash list: counts, entry texts, and files of the wrong length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/vul_list.h"
#include "unit/core/file_util.h"
#include "support/test_tempdir.h"

namespace {

// Encodes v as four little-endian bytes; a negative value gives the bytes of its two's complement.
std::string Le32(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// An entry is always 32 bytes: longer text is cut, and shorter text is padded with zero bytes.
std::string Entry(const std::string& text) {
    std::string e = text.substr(0, 32);
    e.resize(32, '\0');
    return e;
}

// The header is "VUL1" and two counts, followed by the entries; the tests below expect a file to
// be read only when it is 12 + 32 * (n1 + n2) bytes long.
std::string HashList(int32_t n1, int32_t n2, const std::vector<std::string>& entries) {
    std::string data = "VUL1" + Le32(n1) + Le32(n2);
    for (const auto& e : entries) data += Entry(e);
    return data;
}

const std::string kKeyA(32, 'a');
const std::string kKeyB = "0123456789abcdef0123456789abcdef";
const std::string kKeyC(32, 'c');

}  // namespace

TEST(VulList, ReadsKnownBadThenWhiteListEntries) {
    TempDir dir;
    std::string path = dir.file("vul.dat");
    std::string shortEntry = std::string("abc") + '\0' + "ignored";
    WriteFile(path, HashList(3, 1, {kKeyA, kKeyB, shortEntry, kKeyC}));
    std::set<CXString> vul{"already"}, white;
    EXPECT_TRUE(ReadBackDoorVulList(path.c_str(), vul, white));
    // The first n1 entries join the known-bad set and the next n2 the white list; an entry ends at
    // its first zero byte, and the set's earlier contents stay.
    EXPECT_EQ(vul, (std::set<CXString>{"already", kKeyA, kKeyB, "abc"}));
    EXPECT_EQ(white, (std::set<CXString>{kKeyC}));
}

TEST(VulList, FileOfTheWrongLengthIsIgnoredAsAWhole) {
    TempDir dir;
    std::string path = dir.file("vul.dat");
    struct {
        std::string data;
    } cases[] = {
        {HashList(2, 1, {kKeyA, kKeyB, kKeyC}) + "x"},
        {HashList(2, 2, {kKeyA, kKeyB, kKeyC})},
        {HashList(-1, 1, {})},
        {"VUL1"},
    };
    for (const auto& c : cases) {
        WriteFile(path, c.data);
        std::set<CXString> vul, white;
        EXPECT_TRUE(ReadBackDoorVulList(path.c_str(), vul, white));
        EXPECT_TRUE(vul.empty());
        EXPECT_TRUE(white.empty());
    }
    std::set<CXString> vul, white;
    // A file that cannot be opened gives false.
    EXPECT_FALSE(ReadBackDoorVulList(dir.file("missing").c_str(), vul, white));
    EXPECT_TRUE(GetVulPath().size() > 8 && GetVulPath().Right(8) == "/vul.dat");
}
