/*
 * Checks edge cases of CXString. Mid clamps its start and count. Replace resumes after the text it
 * inserted and copes with empty or null arguments. Null pointers act as empty strings, assignment
 * can come from the string's own buffer, Fmt output has a length bound, and
 * GetBuffer/ReleaseBuffer and GetAt give raw access.
 */
#include <gtest/gtest.h>

#include "kolt/stdcstring.h"

struct MidCase {
    const char* text;
    int first;
    int count;
    const char* expected;
};

TEST(CXString, MidClampsStartAndCount) {
    const MidCase cases[] = {
        {"abc", 5, 10, ""}, {"abcdef", -3, 2, "ab"}, {"abcdef", 4, 10, "ef"}, {"abcdef", 1, -1, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CXString(c.text).Mid(c.first, c.count), c.expected) << c.text << " " << c.first;
    }
}

TEST(CXString, ReplaceResumesAfterInsertedText) {
    CXString s("aaa");
    // The search resumes after each inserted "aa", so "aaa" yields exactly 3 replacements and does
    // not loop.
    EXPECT_EQ(s.Replace("a", "aa"), 3);
    EXPECT_EQ(s, "aaaaaa");
    EXPECT_EQ(s.Replace("", "x"), 0);
    EXPECT_EQ(s.Replace(nullptr, "x"), 0);
    // A null replacement deletes matches: "aaaaaa" holds three non-overlapping "aa".
    EXPECT_EQ(s.Replace("aa", nullptr), 3);
    EXPECT_EQ(s, "");
}

TEST(CXString, NullMeansEmpty) {
    const char* none = nullptr;
    CXString s(none);
    EXPECT_EQ(s, "");
    s = "x";
    s += none;
    EXPECT_EQ(s, "x");
    s = none;
    EXPECT_EQ(s, "");
}

TEST(CXString, AssignFromOwnBuffer) {
    CXString s("hello world");
    s = s.c_str() + 6;
    EXPECT_EQ(s, "world");
}

TEST(CXString, FmtIsBoundedByFormatLength) {
    CXString s;
    std::string longValue(5000, 'x');
    s.Fmt("%s", longValue.c_str());
    // The bound is the format's length plus 1022: 2 + 1022 = 1024 characters for a 5000-character
    // value.
    EXPECT_EQ(s.size(), strlen("%s") + 1022);
}

TEST(CXString, BufferAccess) {
    CXString s;
    char* p = s.GetBuffer(16);
    strcpy(p, "abc");
    s.ReleaseBuffer();
    EXPECT_EQ(s, "abc");
    EXPECT_EQ(s.GetAt(1), 'b');
    // GetAt on an empty string returns 0 for any index, but past the end of a non-empty string it
    // throws.
    EXPECT_EQ(CXString().GetAt(3), 0);
    EXPECT_THROW(s.GetAt(3), std::out_of_range);
}
