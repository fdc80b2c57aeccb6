// Coloured printing, the banner and the version table.
#include <gtest/gtest.h>

#include <string>

#include "app/colorprint.h"
#include "app/version.h"

namespace {

// Runs a function that takes no arguments and returns what it wrote to stdout.
std::string Capture(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

}  // namespace

// Only 1, 2 and 4 alone in the low four bits pick a coloured prefix. 3 and 7 fall back to the
// plain prefix, and so do 32 and 64, whose low four bits are zero. 0x42 & 0xF = 2 and 0x14 & 0xF =
// 4. Printf returns 2 for "x5", counting the formatted text without the escapes.
TEST(CColorPrint, PrefixComesFromTheLowFourBits) {
    struct Case {
        UINT color;
        const char* prefix;
    } cases[] = {
        {1, "\033[0;32;34m"}, {2, "\033[0;32;32m"}, {3, "\033[m"},  {4, "\033[0;32;31m"}, {7, "\033[m"},
        {32, "\033[m"},       {64, "\033[m"},       {0x42, "\033[0;32;32m"}, {0x14, "\033[0;32;31m"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(CColorPrint().Printf(c.color, "x%d", 5), 2);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(c.prefix) + "x5\033[0m") << c.color;
    }
    CColorPrint blue(1);
    testing::internal::CaptureStdout();
    blue.Printf("b");
    // SetColor keeps only the low four bits: 0x304 leaves a mask of 4.
    blue.SetColor(0x304);
    blue.Printf("r");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\033[0;32;34mb\033[0m\033[0;32;31mr\033[0m");
    EXPECT_EQ(blue.m_nColorMask, 4u);
}

TEST(CColorPrint, LongTextIsCutTo4095Characters) {
    std::string text(5000, 'z');
    testing::internal::CaptureStdout();
    // The return value is the full formatted length, 5000, even though only 4095 characters are
    // written.
    EXPECT_EQ(CColorPrint().Printf("%s", text.c_str()), 5000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\033[m" + std::string(4095, 'z') + "\033[0m");
}

TEST(Version, TableListsThreeEntriesThenStops) {
    // FillVersionTable must run before sg_version is read. The VerType_None entry ends the table.
    FillVersionTable();
    EXPECT_EQ(sg_version[0].nVerType, VerType_App);
    EXPECT_STREQ(sg_version[0].szVersionValue, "0.5.5 x86");
    EXPECT_EQ(sg_version[1].nVerType, VerType_Compiler);
    EXPECT_EQ(sg_version[2].nVerType, VerType_Kolt);
    EXPECT_STREQ(sg_version[2].szVersionValue, "0.7.2Dev");
    EXPECT_EQ(sg_version[3].nVerType, VerType_None);

    std::string out = Capture(ShowVersion);
    // The compiler string is taken from the table itself, since it depends on the build. The first
    // output line, with __DATE__, is checked separately below.
    std::string expectedTail = std::string("Application Version: 0.5.5 x86\nCompiler Version: ") +
                               sg_version[1].szVersionValue + "\nKOLT Version: 0.7.2Dev\n";
    EXPECT_EQ(out.substr(out.find('\n') + 1), expectedTail);
    EXPECT_EQ(out.rfind("/unit_entry build @ " __DATE__ "\n", 0), 0u);
    EXPECT_STREQ(GetQuorvelVer(), "Linux Version");
}

TEST(Version, Banner) {
    EXPECT_EQ(Capture(PrintBanner),
              "\n\n\t\t\t+-+-+-+-+-+-+-+-+-+-+-+\n\t\t\t|T|E|V|A|W|A|T|C|H|E|R|\n\t\t\t+-+-+-+-+-+-+-+-+-+-+-+\n\n");
}
