// The in-place C-string helpers, CXUtils and CXFilePath.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "kolt/xestring.h"
#include "kolt/xfile.h"
#include "kolt/xutils.h"
#include "support/test_tempdir.h"

namespace {

// Turns the first n pointers a split filled into strings, so a whole split result can be compared
// in one EXPECT_EQ; n must be the count the split returned.
std::vector<std::string> Fields(char** fields, int n) { return std::vector<std::string>(fields, fields + n); }

}  // namespace

TEST(XEString, SplitVariants) {
    char* f[8];
    char s1[] = "a,,b,";
    // The single-character split keeps every empty field, including the one after the trailing
    // comma: "a,,b," gives four fields.
    EXPECT_EQ(Fields(f, XStrSplitA(s1, f, 8, ',')), (std::vector<std::string>{"a", "", "b", ""}));
    char s2[] = "a,,b,";
    // Same text through the multi-delimiter form with a final argument of 1 gives three fields:
    // the empty field between the commas stays, the one after the last comma does not.
    EXPECT_EQ(Fields(f, XStrSplitMdA(s2, f, 8, ",", 1)), (std::vector<std::string>{"a", "", "b"}));
    char s3[] = "a,b,c";
    // A capacity of 2 stops the split after two fields; the returned count is 2 and "c" is not
    // reported.
    EXPECT_EQ(Fields(f, XStrSplitA(s3, f, 2, ',')), (std::vector<std::string>{"a", "b"}));
    char s4[] = " a ;\tb\r\n| c ";
    // Either ';' or '|' splits, and space, tab, CR and LF around each field are stripped, so " a
    // ;\tb\r\n| c " yields a, b, c.
    EXPECT_EQ(Fields(f, XStrSplitMdExA(s4, f, 8, ";|", 2)), (std::vector<std::string>{"a", "b", "c"}));
    char s5[] = " x , y ";
    EXPECT_EQ(Fields(f, XStrSplitExA(s5, f, 8, ',')), (std::vector<std::string>{"x", "y"}));
    char s6[] = "";
    // Empty input yields no fields, and a zero-capacity array yields none even for non-empty text.
    EXPECT_EQ(XStrSplitMdA(s6, f, 8, ",", 1), 0);
    char s7[] = "abc";
    EXPECT_EQ(XStrSplitMdA(s7, f, 0, ",", 1), 0);
}

TEST(XEString, TrimCopyAndFloat) {
    char blank[] = " \t\r\n \n";
    // Text made only of whitespace trims to the empty string; inner spaces in "key = v" are kept.
    EXPECT_STREQ(XStrTrimA(blank), "");
    char text[] = "\t key = v \r\n";
    EXPECT_STREQ(XStrTrimA(text), "key = v");

    char dest[8];
    memset(dest, 0, sizeof dest);
    EXPECT_STREQ(XStrCpyNA(dest, "abc", sizeof dest), "abc");
    // With a size of 8, at most 7 characters are copied before the terminator, so "0123456789"
    // becomes "0123456".
    EXPECT_STREQ(XStrCpyNA(dest, "0123456789", sizeof dest), "0123456");

    char buf[32];
    EXPECT_STREQ(XFormatFloatA(1.5, 2, buf, sizeof buf), "1.50");
    char small[24];
    // The full two-decimal text of 1e30 is 34 characters, longer than the 24-byte buffer, so a
    // leading part comes back instead of a failure.
    EXPECT_STREQ(XFormatFloatA(1e30, 2, small, sizeof small), "1000000000000000019884");  // cut to 22
}

TEST(CXUtils, SplitKeepsEmptyPieces) {
    CXStringList list;
    // "a;b;" gives three pieces, the last one empty.
    EXPECT_EQ(CXUtils::split("a;b;", ";", &list), 3);
    EXPECT_EQ(std::vector<CXString>(list.begin(), list.end()), (std::vector<CXString>{"a", "b", ""}));
    CXStringList one;
    // Unlike XStrSplitMdA, an empty input still counts as one empty piece.
    EXPECT_EQ(CXUtils::split("", ";", &one), 1);
    EXPECT_EQ(one.GetHead(), "");
}

TEST(CXUtils, GuidFromUuidText) {
    // The first three groups become Data1 to Data3 as numbers. The last two groups (4 + 12 hex
    // digits) fill the 8 Data4 bytes in text order.
    GUID g = CXUtils::ParseGuid("0123abcd-4567-89ab-cdef-0123456789ab");
    EXPECT_EQ(g.Data1, 0x0123abcdu);
    EXPECT_EQ(g.Data2, 0x4567);
    EXPECT_EQ(g.Data3, 0x89ab);
    const uint8_t expected[8] = {0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab};
    EXPECT_EQ(memcmp(g.Data4, expected, 8), 0);

    GUID a = CXUtils::BuildGuid(), b = CXUtils::BuildGuid();
    EXPECT_NE(memcmp(&a, &b, sizeof a), 0);
}

TEST(CXUtils, ClocksAndCompiler) {
    UINT64 ns = CXUtils::GetCurrentTimeNs64();
    EXPECT_NEAR(static_cast<double>(ns / 1000000000ull), static_cast<double>(time(nullptr)), 2.0);
    // Nanoseconds always end in 000, so the clock's resolution is no finer than a microsecond.
    EXPECT_EQ(ns % 1000, 0u);
    UINT t0 = CXUtils::GetTickCount();
    usleep(20000);
    // After a 20 ms sleep the tick count, in milliseconds, has moved by at least 19, which allows
    // one unit of rounding.
    EXPECT_GE(CXUtils::GetTickCount() - t0, 19u);
    struct tm tm;
    time_t now = time(nullptr);
    EXPECT_TRUE(CXUtils::LocalTime(&now, &tm));
#if defined(__clang__)
    EXPECT_EQ(CXUtils::GetCompilerVersion().find("clang "), 0u);
#else
    EXPECT_EQ(CXUtils::GetCompilerVersion(), CXString("gcc ") + __VERSION__);
#endif
}

TEST(CXFilePath, DirectoriesAndNames) {
    char conf[] = "/etc/nginx/nginx.conf";
    // The directory part keeps its trailing separator.
    EXPECT_STREQ(CXFilePath::GetFileDir(conf), "/etc/nginx/");
    TempDir dir;
    std::string existing = dir.path();
    // A path that is itself an existing directory comes back unchanged.
    EXPECT_EQ(CXFilePath::GetFileDir(CXString(existing)), existing);
    char win[] = "c:\\web\\index.php";
    EXPECT_STREQ(CXFilePath::GetFileDir(win), "c:\\web\\");
    char bare[] = "file.txt";
    // A name with no separator is returned whole.
    EXPECT_STREQ(CXFilePath::GetFileDir(bare), "file.txt");

    char name[] = "a*b/c:d<e>f?g\\h|i";
    EXPECT_STREQ(CXFilePath::NormalizeFileName(name), "a#b#c#d#e#f#g#h#i");
    char path[] = "a\\b/c";
    EXPECT_STREQ(CXFilePath::Dos2Unix(path), "a/b/c");
    // Both conversions work in place on the same buffer, so this turns the previous result back.
    EXPECT_STREQ(CXFilePath::Unix2Dos(path), "a\\b\\c");

    EXPECT_TRUE(CXFilePath::IsPathDir(existing.c_str()));
    EXPECT_TRUE(CXFilePath::IsDirExist(existing.c_str()));
    EXPECT_FALSE(CXFilePath::IsPathFile(existing.c_str()));
    EXPECT_FALSE(CXFilePath::IsFilePathExist(dir.file("none").c_str()));
}

TEST(CXFile, ReadWriteSizeAndCreateDir) {
    TempDir dir;
    std::string path = dir.file("sub/f.txt");
    CXFile f;
    // The missing "sub" directory is created before the file is opened.
    ASSERT_TRUE(f.OpenWithCreateDir(path.c_str(), "w+b"));
    EXPECT_EQ(f.OutString("%s-%d", "abc", 42), 6);
    EXPECT_EQ(f.Write("xyz", 3), 3u);
    // 6 bytes from OutString plus 3 from Write make 9, and the offset sits at the end.
    EXPECT_EQ(f.GetSize(), 9);
    EXPECT_EQ(f.GetOffset(), 9);
    f.Close();
    EXPECT_FALSE(f.Attach(nullptr));

    CXFileFd fd;
    ASSERT_TRUE(fd.Open(path.c_str(), O_RDONLY));
    char buf[16] = {0};
    // Read returns the 9 bytes present, not the 16 asked for; the zeroed buffer keeps the result
    // terminated for STREQ.
    EXPECT_EQ(fd.Read(buf, sizeof buf), 9);
    EXPECT_STREQ(buf, "abc-42xyz");
    EXPECT_EQ(fd.GetSize(), 9);
    CXFileFd missing;
    EXPECT_FALSE(missing.Open(dir.file("nope/x").c_str(), O_RDONLY));
}
