// CXSettings: the file syntax Load accepts, the typed getters and setters, the Save layout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kolt/xlog.h"
#include "kolt/xsettings.h"
#include "support/test_tempdir.h"

namespace {

// Binary mode keeps "\r\n" endings exactly as written, which the syntax and length tests depend
// on.
void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(CXSettings, RoundTripSortsAndDropsCommentsBlankLinesAndDuplicates) {
    TempDir dir;
    std::string path = dir.file("pmx.conf");
    WriteFile(path,
              "; leading comment\n"
              "top=1\n"
              "\n"
              "[zeta]\n"
              "b = 2\n"
              "a=1\n"
              "# comment\n"
              "[CloudScanner]\n"
              "LastScanned=100\n"
              "LastScanned=200\n"
              "[zeta]\n"
              "c=3\n"
              "a=overridden?\n"
              "[empty]\n");
    CXSettings s;
    // The second argument is the line-length limit checked in
    // LineLengthLimitCountsTheCarriageReturn.
    ASSERT_TRUE(s.Load(path.c_str(), 512));
    ASSERT_TRUE(s.Save(path.c_str()));
    // After Save: keys outside any section come first, then sections in name order with keys
    // sorted. Spaces around '=' are removed, the first value of a duplicated key wins
    // (LastScanned=100, a=1), the two [zeta] blocks merge, and an empty section keeps its header.
    EXPECT_EQ(ReadFile(path),
              "top=1\n"
              "[CloudScanner]\n"
              "LastScanned=100\n"
              "[empty]\n"
              "[zeta]\n"
              "a=1\n"
              "b=2\n"
              "c=3\n");
}

TEST(CXSettings, LineSyntax) {
    TempDir dir;
    std::string path = dir.file("s.conf");
    // Spaces inside the brackets stay part of the section name. Key and value are trimmed, and
    // only the first '=' splits, so ';' and '#' later on belong to the value. A '#' makes a
    // comment only at the start of a line, a line without '=' is ignored, and keys after "[broken"
    // are still found in the spaced section.
    WriteFile(path,
              "[ spaced ]\r\n"
              "  key one  =  value = with ; semicolon # hash \r\n"
              "#k=1\r\n"
              "a#b=2\r\n"
              "no equals sign\r\n"
              "[broken\r\n"
              "=emptykey\r\n"
              "emptyvalue=\r\n");
    CXSettings s;
    ASSERT_TRUE(s.Load(path.c_str(), 512));
    // The last header read is the current read section.
    EXPECT_EQ(s.GetString("key one", "?"), "value = with ; semicolon # hash");
    EXPECT_EQ(s.GetString("a#b", "?"), "2");
    EXPECT_EQ(s.GetString("#k", "missing"), "missing");
    // A line starting with '=' stores its value under the empty key.
    EXPECT_EQ(s.GetString("", "?"), "emptykey");
    EXPECT_EQ(s.GetString("emptyvalue", "?"), "");
    EXPECT_TRUE(s.SwitchSectionRead(" spaced "));
    // The name must match exactly, spaces included.
    EXPECT_FALSE(s.SwitchSectionRead("spaced"));
    EXPECT_EQ(s.GetString("key one", "fallback"), "fallback");  // unnamed section now
}

TEST(CXSettings, LineLengthLimitCountsTheCarriageReturn) {
    TempDir dir;
    std::string path = dir.file("s.conf");
    std::string fits = "k512=" + std::string(507, 'x');      // 512 characters
    std::string tooLong = "k513=" + std::string(508, 'x');   // 513 characters
    // 4 + 508 + CR makes 513 characters, so the carriage return pushes the line over the 512
    // limit.
    std::string crLong = "kcr=" + std::string(508, 'x') + "\r";  // 512 + CR
    WriteFile(path, fits + "\n" + tooLong + "\n" + crLong + "\n");
    // At warning level the drop message is printed to stdout, where it is captured. The level is
    // set to LOG_Error afterwards rather than restored.
    CXLog::m_snDefaultDbgLevel = CXLog::LOG_Warning;
    testing::internal::CaptureStdout();
    CXSettings s;
    ASSERT_TRUE(s.Load(path.c_str(), 512));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.GetString("k512", "").size(), 507u);
    EXPECT_EQ(s.GetString("k513", "dropped"), "dropped");
    EXPECT_EQ(s.GetString("kcr", "dropped"), "dropped");
    // The message reports the measured length, 513 here.
    EXPECT_NE(log.find("<Load>: Read setting files while input string too long(513), drop it\n"), std::string::npos);
    CXLog::m_snDefaultDbgLevel = CXLog::LOG_Error;
}

TEST(CXSettings, TypedGetters) {
    TempDir dir;
    std::string path = dir.file("s.conf");
    WriteFile(path, "n=42\nneg=-1\ntext=abc\nyes=yEs\ntrue=TRUE\nok=ok\none=1\nbig=-9000000000\n");
    CXSettings s;
    ASSERT_TRUE(s.Load(path.c_str(), 512));
    EXPECT_EQ(s.GetInt("n", 7), 42);
    EXPECT_EQ(s.GetInt("text", 7), 7);
    EXPECT_EQ(s.GetInt("missing", 7), 7);
    // GetUint gives 0 for non-numeric text instead of the default, while GetInt falls back to its
    // default; both use the default for a missing key.
    EXPECT_EQ(s.GetUint("text", 7), 0u);
    EXPECT_EQ(s.GetUint("missing", 7), 7u);
    // "-1" read as unsigned wraps to 0xFFFFFFFF.
    EXPECT_EQ(s.GetUint("neg", 7), 0xFFFFFFFFu);
    // -9000000000 does not fit in 32 bits; GetInt64 keeps it whole.
    EXPECT_EQ(s.GetInt64("big", 1), -9000000000LL);
    EXPECT_EQ(s.GetInt64("text", 1), 1);
    // "yEs", "TRUE" and "ok" read as true regardless of case, while "1" reads as false.
    EXPECT_TRUE(s.GetBoolean("yes", FALSE));
    EXPECT_TRUE(s.GetBoolean("true", FALSE));
    EXPECT_TRUE(s.GetBoolean("ok", FALSE));
    EXPECT_FALSE(s.GetBoolean("one", TRUE));
    EXPECT_TRUE(s.GetBoolean("missing", TRUE));
    EXPECT_EQ(s.GetString("missing", "def"), "def");
}

TEST(CXSettings, SettersInsertOrForce) {
    CXSettings s;
    EXPECT_TRUE(s.AddSection("CloudScanner"));
    EXPECT_FALSE(s.AddSection("CloudScanner"));
    // SetInt returns true when it inserts and false when the key already exists, leaving 5 in
    // place.
    EXPECT_TRUE(s.SetInt("LastScanned", 5));
    EXPECT_FALSE(s.SetInt("LastScanned", 6));
    // Writes went to the section just added, but reads use a separately chosen section, so it must
    // be switched to before reading back.
    EXPECT_TRUE(s.SwitchSectionRead("CloudScanner"));
    EXPECT_EQ(s.GetInt("LastScanned", 0), 5);
    // The forced setter overwrites the value yet returns false because the key existed; on a new
    // key it returns true.
    EXPECT_FALSE(s.SetIntForce("LastScanned", 6));
    EXPECT_EQ(s.GetInt("LastScanned", 0), 6);
    EXPECT_TRUE(s.SetBooleanForce("flag", TRUE));
    EXPECT_TRUE(s.SetUint("u", 4000000000u));
    EXPECT_TRUE(s.SetInt64("i64", -5000000000LL));
    EXPECT_TRUE(s.SetStringForce("host", "example.test"));
    // A boolean is stored as the text "Yes".
    EXPECT_EQ(s.GetString("flag", ""), "Yes");
    EXPECT_EQ(s.GetString("u", ""), "4000000000");
    EXPECT_EQ(s.GetString("i64", ""), "-5000000000");
    EXPECT_EQ(s.GetString("host", ""), "example.test");
}

TEST(CXSettings, QualifiedKeysAddressTheirSection) {
    CXSettings s;
    EXPECT_TRUE(s.SetString("net:host", "h"));  // creates section "net", key "net:host"
    EXPECT_EQ(s.GetString("net:host", "?"), "h");
    // The unqualified key is not found in the unnamed read section.
    EXPECT_EQ(s.GetString("host", "unnamed"), "unnamed");
    EXPECT_EQ(s.GetString("nosuch:key", "def"), "def");
    EXPECT_TRUE(s.SwitchSectionRead("net"));
}

TEST(CXSettings, FilesThatCannotBeOpened) {
    TempDir dir;
    CXSettings s;
    EXPECT_FALSE(s.Load(dir.file("missing.conf").c_str(), 512));
    // Saving into a missing directory fails instead of creating it.
    EXPECT_FALSE(s.Save(dir.file("no/such/dir.conf").c_str()));
    // A new file is created private to its owner.
    ASSERT_TRUE(s.Save(dir.file("new.conf").c_str()));
    struct stat st;
    ASSERT_EQ(stat(dir.file("new.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}
