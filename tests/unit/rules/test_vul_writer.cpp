// The hash list as the tool writes it: read back by the scanner's own reader, packed so that the
// package holds the same bytes, and built from content-hash lists with bad lines refused.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "analysis/hash_key.h"
#include "analysis/md5.h"
#include "analysis/vul_list.h"
#include "analysis/vul_writer.h"
#include "hash_lists.h"
#include "kolt/cfree.h"

namespace fs = std::filesystem;

namespace {

using ZipArchive = std::unique_ptr<zip_t, CFree<zip_discard>>;
using ZipMember = std::unique_ptr<zip_file_t, CFree<zip_fclose>>;

// Creates a unique directory under the system temporary directory; mkdtemp fills in the XXXXXX of
// the pattern in place, and on failure the path stays empty, so ok() is false and each test
// asserts it before use.
class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "teva-vul-XXXXXX").string();
        m_path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~TempDir() {
        // The error_code overload of remove_all reports failure through ec instead of throwing, so
        // a tree that cannot be removed never throws out of the destructor.
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    // Joins with a plain "/" and returns a std::string, so dir / "vul.dat" passes straight to the
    // writer, the reader and fs calls.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    bool ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns the member's bytes, or a marker in angle brackets for each way of failing, so a
// comparison with the real file fails with a readable value; ZIP_CHECKCONS has libzip check the
// archive's consistency on opening.
std::string ReadZipMember(const std::string& zipPath, const std::string& name) {
    int code = 0;
    ZipArchive zip(zip_open(zipPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!zip) return "<no archive>";
    zip_stat_t st;
    if (zip_stat(zip.get(), name.c_str(), 0, &st) != 0) return "<no member>";
    ZipMember member(zip_fopen(zip.get(), name.c_str(), 0));
    std::string data(st.size, '\0');
    // The buffer is sized from zip_stat, so a read that returns fewer bytes than the recorded size
    // counts as unreadable.
    if (!member || zip_fread(member.get(), data.data(), st.size) != static_cast<zip_int64_t>(st.size))
        return "<unreadable>";
    return data;
}

TEST(VulWriter, TheScannersReaderGetsBackBothListsIncludingShortKeys) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    // "short" is not a full hash key, yet it must read back unchanged among the black entries.
    std::vector<std::string> black = {MakeHashKey(md5("a")), MakeHashKey(md5("b")), "short"};
    std::vector<std::string> white = {MakeHashKey(md5("c"))};
    std::string error;
    ASSERT_TRUE(WriteVulList(dir / "vul.dat", black, white, error)) << error;
    // A 12-byte header, then one 32-byte entry per key of both lists: three black plus one white
    // gives 12 + 128 = 140 bytes, with "short" still taking a whole entry.
    EXPECT_EQ(fs::file_size(dir / "vul.dat"), 12u + 32u * 4u);

    std::set<CXString> vul, whiteSet;
    ASSERT_TRUE(ReadBackDoorVulList((dir / "vul.dat").c_str(), vul, whiteSet));
    EXPECT_EQ(vul, (std::set<CXString>{black[0], black[1], "short"}));
    EXPECT_EQ(whiteSet, (std::set<CXString>{white[0]}));
}

TEST(VulWriter, AnEmptyListIsTheTwelveByteHeaderAndReadsAsEmpty) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string error;
    ASSERT_TRUE(WriteVulList(dir / "vul.dat", {}, {}, error)) << error;
    // With both lists empty the file is nothing but the header, and all twelve of its bytes are
    // zero.
    EXPECT_EQ(ReadFile(dir / "vul.dat"), std::string(12, '\0'));
    std::set<CXString> vul, white;
    EXPECT_TRUE(ReadBackDoorVulList((dir / "vul.dat").c_str(), vul, white));
    EXPECT_TRUE(vul.empty());
    EXPECT_TRUE(white.empty());
}

TEST(VulWriter, AKeyLongerThanAnEntryIsRefusedAndNothingIsWritten) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string error;
    // 33 characters is one more than the 32-byte entry width used in the size check above.
    EXPECT_FALSE(WriteVulList(dir / "vul.dat", {std::string(33, 'a')}, {}, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(dir / "vul.dat"));
    // Neither the target nor its .tmp sibling may exist, so a refused write leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir / "vul.dat.tmp"));
}

TEST(VulWriter, ThePackageHoldsTheListAsVulDat) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    std::string error;
    ASSERT_TRUE(WriteVulList(dir / "vul.dat", {MakeHashKey(md5("x"))}, {}, error)) << error;
    ASSERT_TRUE(PackVulZip(dir / "vul.dat", dir / "vul.zip", error)) << error;
    EXPECT_EQ(ReadZipMember(dir / "vul.zip", "vul.dat"), ReadFile(dir / "vul.dat"));
    // Packing a source file that does not exist must fail.
    EXPECT_FALSE(PackVulZip(dir / "missing.dat", dir / "other.zip", error));
}

TEST(HashLists, ContentHashesAreLowerCasedCommentsSkippedAndDuplicateKeysDropped) {
    // A comment, a blank line, an upper-case hash with surrounding spaces and a CRLF ending, then
    // the same hash in lower case.
    std::istringstream in("# known bad\n\n  D41D8CD98F00B204E9800998ECF8427E  \r\nd41d8cd98f00b204e9800998ecf8427e\n");
    std::vector<std::string> hashes;
    std::string error;
    ASSERT_TRUE(ReadContentHashes(in, "black.txt", hashes, error)) << error;
    // Both lines are kept, each trimmed and lower-cased; only ToHashKeys drops the duplicate,
    // leaving one key, the md5 of the hash followed by kHashKeySuffix.
    EXPECT_EQ(hashes, std::vector<std::string>(2, "d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(ToHashKeys(hashes), std::vector<std::string>{md5(std::string(hashes[0]) + kHashKeySuffix)});
}

TEST(HashLists, ALineThatIsNotAContentHashNamesTheListAndLine) {
    struct Case {
        const char* text;
        const char* where;
    } cases[] = {
        {"d41d8cd98f00b204e9800998ecf8427e\nnot-a-hash\n", "black.txt:2:"},
        {"d41d8cd98f00b204e9800998ecf8427\n", "black.txt:1:"},       // 31 digits
        {"d41d8cd98f00b204e9800998ecf8427g\n", "black.txt:1:"},      // not hexadecimal
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        std::vector<std::string> hashes;
        std::string error;
        EXPECT_FALSE(ReadContentHashes(in, "black.txt", hashes, error)) << c.text;
        // The error must begin with the list name and the 1-based line number of the bad line.
        EXPECT_EQ(error.rfind(c.where, 0), 0u) << error;
    }
}

}  // namespace
