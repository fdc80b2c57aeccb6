// Escaping of file-controlled text for the screen and the export.
#include <gtest/gtest.h>

#include <string>

#include "kolt/xescape.h"

TEST(EscapeControls, ControlsBecomeVisibleAndPlainTextStays) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/var/www/a.php", "/var/www/a.php"},
        {"caf\xc3\xa9/\xe6\x97\xa5.php", "caf\xc3\xa9/\xe6\x97\xa5.php"},
        {"x.php\n<1>\tforged\t[/etc/passwd]", "x.php\\n<1>\\tforged\\t[/etc/passwd]"},
        {"\x1b]0;owned\x07\x1b[2J.php", "\\e]0;owned\\x07\\e[2J.php"},
        {"a\rb\x7f" "c", "a\\rb\\x7fc"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"back\\slash", "back\\\\slash"},
        {"c1 \xc2\x9b" "31m", "c1 \\u009b31m"},
        {"raw \x9b" "31m", "raw \\x9b31m"},
        {"bidi \xe2\x80\xae" "php.txt", "bidi \\u202ephp.txt"},
        {"sep \xe2\x80\xa8 iso \xe2\x81\xa6", "sep \\u2028 iso \\u2066"},
        {"cut \xe6\x97", "cut \\xe6\\x97"},
        {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
    };
    for (const Case& c : cases) EXPECT_EQ(EscapeControls(c.in), c.out) << c.in;
}
