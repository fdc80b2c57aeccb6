// Console texts: the progress bar forms for a given width and the duration wording.
#include <gtest/gtest.h>

#include <string>

#include "app/console_bar.h"
#include "app/time_text.h"

TEST(ConsoleBar, CountingBarFillsTheTerminalWidth) {
    std::string line = CConsoleProcessBar::FormatCountBar(80, 24, 48);
    // Cursor up, then exactly 80 visible columns: 48 bar characters, half of them filled.
    ASSERT_EQ(line.rfind("\033[1A", 0), 0u);
    // The "\033[1A" escape is four bytes, so a total of 84 leaves exactly 80 visible columns,
    // ending in " 50%" with no newline.
    EXPECT_EQ(line.size() - 4, 80u);
    EXPECT_NE(line.find("[" + std::string(24, '>') + std::string(24, ' ') + "]"), std::string::npos);
    // The count is followed by space padding that fills the width up to the bar.
    EXPECT_NE(line.find(" 24/48                   ["), std::string::npos);
    EXPECT_EQ(line.substr(line.size() - 4), " 50%");
}

TEST(ConsoleBar, NarrowTerminalsGetThePercentageOnly) {
    // A width of 31 is too narrow for the bar, and so is 0 for the named bar; both fall back to
    // the percentage line, with 1 of 4 giving 25%.
    EXPECT_EQ(CConsoleProcessBar::FormatCountBar(31, 1, 4), "\033[1A   25% completed.\n");
    EXPECT_EQ(CConsoleProcessBar::FormatNamedBar(0, "scanning...    ", 0.5), "\033[1A   50% completed.\n");
}

TEST(ConsoleBar, NamedBar) {
    std::string line = CConsoleProcessBar::FormatNamedBar(40, "scan", 0.25);
    // At width 40 the bar holds 16 characters, and a quarter of 16 gives 4 '>'.
    EXPECT_EQ(line, "\033[1A scan [>>>>            ]  25%\n");
}

TEST(NormalizeTime, Boundaries) {
    struct Case {
        UINT seconds;
        const char* text;
    } cases[] = {
        {0, "0 seconds"},          {60, "60 seconds"},     {61, "1.02 minites"},
        {3600, "60.00 minites"},   {3601, "1.00 hours"},   {86400, "24.00 hours"},
        {86401, "1.00 days"},      {172800, "2.00 days"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        normalizeTime(c.seconds, buffer);
        EXPECT_STREQ(buffer, c.text) << c.seconds;
    }
}
