// Script Encoder decoding: the verified vectors and the block edge cases, each run through the
// whole-buffer path, the piecewise path (every piece size) and the file-reading path.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "analysis/script_decoder.h"

namespace {

const std::string kHello = "#@~^DgAAAA==\\ko$K6,JC\x7FV^GJqAQAAA==^#~@";
const std::string kHelloWorld = "#@~^GQAAAA==\\ko$K6,JC\x7FV^GPSW.V9J~@#@&JwcAAA==^#~@";
const std::string kFlag = "#@~^FAAAAA==\\;KoP?;IqhK|31;r92\"8VgYAAA==^#~@";

struct Decoded {
    std::string text;
    std::string messages;
};

std::string FeedInPieces(const std::string& input, size_t piece) {
    std::vector<char> out(input.size() + 16);
    CScriptDecodeMachine m(out.data(), out.size());
    for (size_t i = 0; i < input.size(); i += piece) m.Feed(input.data() + i, std::min(piece, input.size() - i));
    return std::string(out.data(), m.Finish());
}

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/teva_scrdec_XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
            close(fd);
        }
    }
    ~TempFile() { unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// Decodes through every path; they must agree on the text and on the messages.
Decoded DecodeEveryWay(const std::string& input) {
    testing::internal::CaptureStdout();
    std::string whole = FeedInPieces(input, input.size() + 1);
    std::string wholeMessages = testing::internal::GetCapturedStdout();
    for (size_t piece : {1, 2, 3, 5, 7, 64}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(FeedInPieces(input, piece), whole) << "piece size " << piece;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), wholeMessages) << "piece size " << piece;
    }
    TempFile file(input);
    std::vector<char> out(input.size() + 16);
    testing::internal::CaptureStdout();
    int n = ScriptDecoder(file.path(), out.data(), out.size());
    std::string fileMessages = testing::internal::GetCapturedStdout();
    if (input.find('\0') == std::string::npos) {
        EXPECT_EQ(std::string(out.data(), n), whole) << "file path";
        EXPECT_EQ(fileMessages, wholeMessages) << "file path";
    }
    return {whole, wholeMessages};
}

struct DecodeCase {
    const char* name;
    std::string input;
    std::string expected;
    std::string messages;
};

}  // namespace

TEST(ScriptDecoder, DecodesTheVerifiedVectorsAndBlockEdgeCases) {
    const std::string helloWithLead = "#@~^DwAAAA==\\ko$K6,\xB0\x41JC\x7FV^GJqAQAAA==^#~@";
    const std::string helloWith90 = "#@~^DwAAAA==\\ko$K6,\x90JC\x7FV^GJqAQAAA==^#~@";
    const std::string helloBadSum = "#@~^DgAAAA==\\ko$K6,JC\x7FV^GJAAAAAA==^#~@";
    const DecodeCase cases[] = {
        {"vector 1", kHello, "MsgBox \"Hello\"", ""},
        {"vector 2 with escapes", kHelloWorld, "MsgBox \"Hello world\" \r\n", ""},
        {"vector 3", kFlag, "MCTF{SCRIPT_ENCODER}", ""},
        {"no marker", "<html><% x = 1 %>#@~ ^</html>", "<html><% x = 1 %>#@~ ^</html>", ""},
        {"surrounding page kept", "<%@ LANGUAGE=VBScript.Encode %><%" + kHello + "%>tail",
         "<%@ LANGUAGE=VBScript.Encode %><%MsgBox \"Hello\"%>tail", ""},
        {"partial marker copied, also at the end", "#@~x #@#@~", "#@~x #@#@~", ""},
        {"marker restarting inside a partial one", "#@#@~^DgAAAA==\\ko$K6,JC\x7FV^GJqAQAAA==^#~@",
         "#@MsgBox \"Hello\"", ""},
        {"lead byte and its trail copied, pick index kept", helloWithLead, "MsgBox \xB0\x41\"Hello\"", ""},
        {"0x90 copied, next byte decoded", helloWith90, "MsgBox \x90\"Hello\"", ""},
        {"wrong checksum still decodes", helloBadSum, "MsgBox \"Hello\"",
         "Error: Incorrect checksum! (1192)\nTip: Maybe try another codepage.\n"},
        {"two blocks, pick index restarts", "<%" + kHello + "%> <%" + kFlag + "%>",
         "<%MsgBox \"Hello\"%> <%MCTF{SCRIPT_ENCODER}%>", ""},
        {"marker before the next > and < is copied", kHello + kHello, "MsgBox \"Hello\"" + kHello, ""},
        {"premature end", kHello.substr(0, 20), "MsgBox \"", "Error: Premature end of file.\n"},
        {"end inside the length field", "ab#@~^Dg", "ab", "Error: Premature end of file.\n"},
    };
    for (const auto& c : cases) {
        Decoded d = DecodeEveryWay(c.input);
        EXPECT_EQ(d.text, c.expected) << c.name;
        EXPECT_EQ(d.messages, c.messages) << c.name;
    }
}

TEST(ScriptDecoder, LongLinesCrossReadPiecesAndZeroBytesEndAPiece) {
    std::string padding(3000, 'x');
    Decoded d = DecodeEveryWay(padding + kHello + "\n");
    EXPECT_EQ(d.text, padding + "MsgBox \"Hello\"\n");

    // A zero byte ends what is read of its line piece; the next line is decoded again.
    TempFile file(std::string("abc\0def\n<", 9) + kHello.substr(0, 0) + "ghi\n");
    char out[64];
    int n = ScriptDecoder(file.path(), out, sizeof out);
    EXPECT_EQ(std::string(out, n), "abc<ghi\n");
}

// A page saved in a single-byte code page: 0xFD is a letter there, not a lead byte. Read as
// code page 936 it swallows the next character and shifts the rest of the block; the file
// path decodes again reading every byte alone and keeps that text, whose checksum holds.
TEST(ScriptDecoder, SingleByteCodePageTextIsDecodedAgainWhenTheChecksumFails) {
    const std::string block = "#@~^FgAAAA==a,'~r|\xFD.J@#@&2Xnm!YnPXgAUAAA==^#~@";
    const std::string expected = "x = \"K\xFDz\"\r\nExecute x";
    testing::internal::CaptureStdout();
    EXPECT_NE(FeedInPieces(block, block.size()), expected);
    testing::internal::GetCapturedStdout();

    TempFile file("<%" + block + "%>");
    char out[128];
    testing::internal::CaptureStdout();
    int n = ScriptDecoder(file.path(), out, sizeof out);
    std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), "<%" + expected + "%>");
    EXPECT_NE(messages.find("Incorrect checksum"), std::string::npos);  // the first reading's
}

// The same with many such letters in a page's last block: read as code page 936 the block's
// length then runs past its end marker into the end of the file, so its checksum is never read.
// That reading proved nothing and must not be kept over the single-byte one, whose checksum holds.
TEST(ScriptDecoder, BlockRunningIntoTheEndOfTheFileCountsAsFailed) {
    const std::string block =
        "#@~^MwAAAA==a,'~r\xFD" "3\xFD" "0\xFD" "3\xFD" "3\xFD" "0\xFD" "3\xFD" "0\xFDV\xFD" "3\xFD" "0\xFD"
        "3\xFDV\xFD" "3\xFD" "0\xFD" "3\xFDVE@#@&2Xnm!Y+,aawsAAA==^#~@";
    std::string letters;
    for (int i = 0; i < 16; ++i) letters += "\xFDk";
    const std::string expected = "x = \"" + letters + "\"\r\nExecute x";

    for (const std::string& tail : {std::string(), std::string("%>")}) {
        std::vector<char> out(256);
        CScriptDecodeMachine wide(out.data(), out.size(), 936, true);
        wide.Feed(("<%" + block + tail).data(), block.size() + 2 + tail.size());
        wide.Finish();
        EXPECT_EQ(wide.BadBlocks(), 1) << "tail '" << tail << "'";

        TempFile file("<%" + block + tail);
        testing::internal::CaptureStdout();
        int n = ScriptDecoder(file.path(), out.data(), out.size());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::string(out.data(), static_cast<size_t>(n)), "<%" + expected + tail) << "tail '" << tail << "'";
    }
}

TEST(ScriptDecoder, MissingFileAndSmallBuffer) {
    char out[8];
    testing::internal::CaptureStdout();
    EXPECT_EQ(ScriptDecoder("/nonexistent/teva/page.asp", out, sizeof out), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error opening file!\n");

    // A buffer smaller than the output is filled and never passed.
    std::string big(100, 'y');
    std::vector<char> guard(20, '\x55');
    CScriptDecodeMachine m(guard.data(), 10);
    m.Feed(big.data(), big.size());
    EXPECT_EQ(m.Finish(), 10u);
    EXPECT_EQ(std::string(guard.data(), 10), std::string(10, 'y'));
    EXPECT_EQ(guard[10], '\x55');
}

TEST(ScriptDecoder, SharedBufferAndHelpers) {
    scrdec_opr::initial_scrdec();
    TempFile file("<%" + kFlag + "%>");
    {
        scrdec_opr lock;
        int len = -1;
        char* buf = lock.get_scrdec_buf(file.path(), len);
        ASSERT_NE(buf, nullptr);
        EXPECT_EQ(std::string(buf, len), "<%MCTF{SCRIPT_ENCODER}%>");
    }
    scrdec_opr::release_scrdec();
    {
        scrdec_opr lock;
        int len = -1;
        EXPECT_EQ(lock.get_scrdec_buf(file.path(), len), nullptr);
        EXPECT_EQ(len, 0);
    }
    EXPECT_EQ(decodeBase64("DgAAAA"), 14u);
    EXPECT_EQ(decodeBase64("qAQAAA"), 1192u);
    EXPECT_EQ(decodeBase64("//////"), 0xFFFFFFFFu);
    EXPECT_TRUE(isLeadByte(936, 0xA1));
    EXPECT_TRUE(isLeadByte(936, 0xFE));
    EXPECT_FALSE(isLeadByte(936, 0xA0));
    EXPECT_FALSE(isLeadByte(936, 0xFF));
    EXPECT_FALSE(isLeadByte(1252, 0xB0));
    const std::pair<unsigned char, unsigned char> escapes[] = {
        {'#', '\r'}, {'&', '\n'}, {'!', '<'}, {'*', '>'}, {'$', '@'}, {'x', '?'}, {0xC3, 0xC3}};
    for (auto [in, out] : escapes) EXPECT_EQ(unescape(in), out) << int(in);
}
