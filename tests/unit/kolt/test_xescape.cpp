// Escaping of file-controlled text for the screen and the export.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "kolt/xescape.h"
#include "kolt/xlog.h"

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

// Debug traces and printed lines name scanned files: a name holding a line break or a terminal
// escape comes out as one visible line, whether it reaches the trace through Log or a format.
TEST(LogLines, FileNamesInTracesAreEscaped) {
    FILE* sink = tmpfile();
    ASSERT_NE(sink, nullptr);
    FILE* saved = CXLog::m_sfpLog;
    int savedLevel = CXLog::m_snDefaultDbgLevel;
    CXLog::m_sfpLog = sink;
    CXLog::m_snDefaultDbgLevel = CXLog::LOG_Debug;
    Log(CXString("scanning /www/a\nforged line\x1b[2J.php"));
    XLOG_PRINT(CXLog::LOG_Debug, "phpexe %s: %s", "reason", "/www/b\r.php");
    CXLog::PrintOnly(CXLog::LOG_None, "scanmode %s, found %d\n", "all", 1);
    CXLog::m_sfpLog = saved;
    CXLog::m_snDefaultDbgLevel = savedLevel;
    rewind(sink);
    std::string written;
    char chunk[256];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, sink)) > 0) written.append(chunk, n);
    fclose(sink);
    EXPECT_EQ(written,
              "scanning /www/a\\nforged line\\e[2J.php\n"
              "phpexe reason: /www/b\\r.php\n"
              "scanmode all, found 1\n\n");
}
