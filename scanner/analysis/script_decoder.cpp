// Script Encoder decoding: the published substitution tables and the block state machine.
#include "analysis/script_decoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "analysis/scanned_file.h"
#include "kolt/cfree.h"

namespace {

constexpr const char* kMarker = "#@~^";
constexpr int kCodePage = 936;
constexpr int kInputPiece = 1024;  // line reads of at most 1023 bytes

// Row (0, 1 or 2) for the n-th encoded character of a block, n mod 64.
constexpr unsigned char pick_encoding[64] = {
    0, 2, 1, 0, 2, 1, 2, 1, 1, 2, 1, 2, 0, 1, 2, 1, 0, 1, 2, 1, 0, 0, 2, 1, 1, 2, 0, 1, 2, 1, 1, 2,
    0, 0, 1, 2, 1, 2, 1, 0, 1, 0, 0, 2, 1, 0, 1, 2, 0, 1, 2, 1, 0, 0, 2, 1, 1, 0, 0, 2, 1, 0, 1, 2};

// The encoded byte in rows 0, 1, 2 for each decoded code 31..127 (31 stands for the tab), then
// one unused byte. '@' (64) is only ever written as an escape pair.
constexpr unsigned char rawData[292] = {
    0x37, 0x64, 0x69, 0x7E, 0x50, 0x2C, 0x5A, 0x22, 0x65, 0x45, 0x4A, 0x72, 0x3A, 0x61, 0x5B,
    0x79, 0x5E, 0x66, 0x59, 0x5D, 0x75, 0x27, 0x5B, 0x4C, 0x76, 0x42, 0x45, 0x63, 0x60, 0x76,
    0x62, 0x23, 0x2A, 0x4D, 0x65, 0x43, 0x51, 0x5F, 0x33, 0x53, 0x7E, 0x42, 0x52, 0x4F, 0x20,
    0x20, 0x52, 0x63, 0x26, 0x7A, 0x4A, 0x54, 0x21, 0x5A, 0x71, 0x46, 0x38, 0x2B, 0x20, 0x79,
    0x66, 0x26, 0x32, 0x2A, 0x63, 0x57, 0x58, 0x2A, 0x6C, 0x7F, 0x76, 0x2B, 0x7B, 0x47, 0x46,
    0x30, 0x25, 0x52, 0x31, 0x2C, 0x4F, 0x6C, 0x29, 0x3D, 0x49, 0x69, 0x70, 0x3C, 0x3C, 0x3C,
    0x78, 0x27, 0x7B, 0x3E, 0x3E, 0x3E, 0x5F, 0x67, 0x51, 0x40, 0x40, 0x40, 0x29, 0x62, 0x7A,
    0x24, 0x41, 0x7E, 0x2F, 0x5A, 0x3B, 0x39, 0x66, 0x47, 0x33, 0x32, 0x41, 0x6F, 0x73, 0x77,
    0x21, 0x4D, 0x56, 0x75, 0x43, 0x5F, 0x28, 0x71, 0x26, 0x42, 0x39, 0x78, 0x46, 0x7C, 0x6E,
    0x4A, 0x53, 0x64, 0x5C, 0x48, 0x74, 0x48, 0x31, 0x67, 0x36, 0x72, 0x7D, 0x4B, 0x6E, 0x68,
    0x7D, 0x70, 0x35, 0x5D, 0x49, 0x22, 0x6A, 0x3F, 0x55, 0x50, 0x4B, 0x3A, 0x69, 0x6A, 0x60,
    0x23, 0x2E, 0x6A, 0x09, 0x7F, 0x71, 0x70, 0x28, 0x6F, 0x65, 0x35, 0x49, 0x74, 0x7D, 0x5C,
    0x2C, 0x24, 0x5D, 0x77, 0x2D, 0x27, 0x44, 0x54, 0x59, 0x3F, 0x37, 0x25, 0x6D, 0x7B, 0x7C,
    0x7C, 0x3D, 0x23, 0x43, 0x6C, 0x6D, 0x38, 0x34, 0x28, 0x5E, 0x6D, 0x31, 0x5B, 0x4E, 0x39,
    0x6E, 0x2B, 0x7F, 0x57, 0x30, 0x36, 0x4C, 0x6F, 0x54, 0x34, 0x74, 0x34, 0x72, 0x6B, 0x62,
    0x25, 0x4C, 0x4E, 0x56, 0x33, 0x30, 0x73, 0x56, 0x5E, 0x68, 0x3A, 0x73, 0x55, 0x78, 0x09,
    0x47, 0x57, 0x4B, 0x32, 0x77, 0x61, 0x35, 0x3B, 0x24, 0x2E, 0x44, 0x4D, 0x64, 0x2F, 0x6B,
    0x4F, 0x59, 0x44, 0x3B, 0x45, 0x21, 0x2D, 0x5C, 0x37, 0x41, 0x68, 0x53, 0x61, 0x36, 0x58,
    0x7A, 0x58, 0x48, 0x22, 0x79, 0x2E, 0x60, 0x09, 0x50, 0x6B, 0x75, 0x2D, 0x4E, 0x38, 0x29,
    0x3D, 0x55, 0x3F, 0x67, 0x51, 0x2F, 0x00};

// Rows are 128 wide: the encoder writes 0x7F (DEL), so a 127-wide row would be read past.
struct Tables {
    unsigned char transformed[3][128];
    unsigned char digits[256];
};

void maketrans(Tables& t) {
    for (int row = 0; row < 3; ++row)
        for (int c = 0; c < 128; ++c) t.transformed[row][c] = c < 32 ? static_cast<unsigned char>(c) : 0;
    for (int code = 31; code <= 127; ++code) {
        const unsigned char* triple = rawData + (code - 31) * 3;
        for (int row = 0; row < 3; ++row)
            t.transformed[row][triple[row] & 0x7F] = static_cast<unsigned char>(code == 31 ? 9 : code);
    }
}

void makedigits(Tables& t) {
    memset(t.digits, 0, sizeof t.digits);
    for (int i = 0; i < 26; ++i) {
        t.digits['A' + i] = static_cast<unsigned char>(i);
        t.digits['a' + i] = static_cast<unsigned char>(26 + i);
    }
    for (int i = 0; i < 10; ++i) t.digits['0' + i] = static_cast<unsigned char>(52 + i);
    t.digits[static_cast<unsigned char>('+')] = 62;
    t.digits[static_cast<unsigned char>('/')] = 63;
}

const Tables& tables() {
    static const Tables t = [] {
        Tables built;
        maketrans(built);
        makedigits(built);
        return built;
    }();
    return t;
}

}  // namespace

char* scrdec_opr::scrdec_buf = nullptr;
CXSemMutex scrdec_opr::m_ssem;

void scrdec_opr::initial_scrdec() {
    CXCriticalSection lock(m_ssem);
    if (!scrdec_buf) scrdec_buf = static_cast<char*>(calloc(SCRDEC_BUF_SIZE, 1));
    if (!scrdec_buf) {
        fprintf(stderr, "assertion failed: (scrdec_buf)\n");
        abort();
    }
    tables();
}

void scrdec_opr::release_scrdec() {
    CXCriticalSection lock(m_ssem);
    free(scrdec_buf);
    scrdec_buf = nullptr;
}

scrdec_opr::scrdec_opr() { m_ssem.Take(); }
scrdec_opr::~scrdec_opr() { m_ssem.Give(); }

char* scrdec_opr::get_scrdec_buf(const char* path, int& len) {
    len = 0;
    if (!scrdec_buf) return nullptr;
    len = ScriptDecoder(path, scrdec_buf, SCRDEC_BUF_SIZE);
    return scrdec_buf;
}

bool isLeadByte(unsigned int codePage, unsigned char byte) {
    return codePage == kCodePage && byte >= 0xA1 && byte <= 0xFE;
}

uint32_t decodeBase64(const char* six) {
    const unsigned char* d = tables().digits;
    auto v = [&](int i) { return static_cast<uint32_t>(d[static_cast<unsigned char>(six[i])]); };
    uint32_t byte0 = ((v(0) << 2) | (v(1) >> 4)) & 0xFF;
    uint32_t byte1 = (((v(1) & 15) << 4) | (v(2) >> 2)) & 0xFF;
    uint32_t byte2 = (((v(2) & 3) << 6) | v(3)) & 0xFF;
    uint32_t byte3 = ((v(4) << 2) | (v(5) >> 4)) & 0xFF;
    return byte0 | (byte1 << 8) | (byte2 << 16) | (byte3 << 24);
}

unsigned char unescape(unsigned char c) {
    if (c >= 0x80) return c;
    switch (c) {
    case '#': return '\r';
    case '&': return '\n';
    case '!': return '<';
    case '*': return '>';
    case '$': return '@';
    default: return '?';
    }
}

// Output beyond the buffer is dropped: the decoded text is never longer than the input, so
// this only happens to callers that pass a file larger than their buffer.
void CScriptDecodeMachine::Emit(unsigned char c) {
    if (m_written < m_outSize) m_out[m_written] = static_cast<char>(c);
    if (m_written < m_outSize) ++m_written;
}

void CScriptDecodeMachine::CheckChecksum() {
    uint32_t stored = decodeBase64(m_field);
    if (stored != m_checksum) {
        ++m_badBlocks;
        if (!m_quiet) {
            printf("Error: Incorrect checksum! (%lu)\n", static_cast<unsigned long>(m_checksum - stored));
            printf("Tip: Maybe try another codepage.\n");
        }
    }
    m_checksum = 0;
    m_pick = 0;
    m_skip = 6;
    m_afterSkip = WaitClose;
    m_state = Skip;
}

bool CScriptDecodeMachine::StepDecode(unsigned char c) {
    if (m_count == 0) {
        m_fieldCount = 0;
        m_state = ReadChecksum;
        return false;
    }
    --m_count;
    if (c == '@') {
        m_state = Unescape;
    } else if (c >= 0x80) {
        Emit(c);
        if (isLeadByte(m_codePage, c)) m_state = TrailByte;
    } else {
        unsigned char out = tables().transformed[pick_encoding[m_pick % 64]][c];
        Emit(out);
        m_checksum += out;
        ++m_pick;
    }
    return true;
}

bool CScriptDecodeMachine::Step(unsigned char c) {
    switch (m_state) {
    case StartCopy:
        m_markerPos = 0;
        m_state = Copy;
        return false;
    case Copy:
        if (c == static_cast<unsigned char>(kMarker[m_markerPos])) {
            if (++m_markerPos == 4) {
                m_fieldCount = 0;
                m_state = ReadLength;
            }
            return true;
        }
        if (m_markerPos > 0) {
            m_flushIndex = 0;
            m_state = Flush;
            return false;
        }
        Emit(c);
        return true;
    case Flush:
        Emit(static_cast<unsigned char>(kMarker[m_flushIndex++]));
        if (--m_markerPos == 0) m_state = Copy;
        return false;
    case ReadLength:
        m_field[m_fieldCount++] = static_cast<char>(c);
        if (m_fieldCount == 6) {
            m_count = decodeBase64(m_field);
            m_pick = 0;
            m_skip = 2;
            m_afterSkip = Decode;
            m_state = Skip;
        }
        return true;
    case Skip:
        if (--m_skip <= 0) m_state = m_afterSkip;
        return true;
    case Decode:
        return StepDecode(c);
    case Unescape: {
        unsigned char out = unescape(c);
        Emit(out);
        m_checksum += out;
        ++m_pick;
        if (m_count > 0) --m_count;
        m_state = Decode;
        return true;
    }
    case TrailByte:
        Emit(c);
        m_state = Decode;
        return true;
    case ReadChecksum:
        m_field[m_fieldCount++] = static_cast<char>(c);
        if (m_fieldCount == 6) CheckChecksum();
        return true;
    case WaitClose:
        Emit(c);
        if (c == '>') m_state = WaitOpen;
        return true;
    case WaitOpen:
        Emit(c);
        if (c == '<') m_state = StartCopy;
        return true;
    }
    return true;
}

void CScriptDecodeMachine::Feed(const char* data, size_t len) {
    for (size_t i = 0; i < len; ++i)
        while (!Step(static_cast<unsigned char>(data[i]))) {
        }
}

// A partial marker still pending at the end of the input is page text: it is flushed.
size_t CScriptDecodeMachine::Finish() {
    if (m_state == Copy)
        for (int i = 0; i < m_markerPos; ++i) Emit(static_cast<unsigned char>(kMarker[i]));
    m_markerPos = 0;
    bool insideBlock = m_state == ReadLength || m_state == Unescape || m_state == TrailByte ||
                       (m_state == Skip && m_afterSkip == Decode) || (m_state == Decode && m_count > 0);
    if (insideBlock && !m_quiet) printf("Error: Premature end of file.\n");
    // A block whose length or checksum runs into the end of the file never proved itself: a
    // reading that swallowed characters as trail bytes ends this way, and must not win over
    // one whose checksums hold.
    bool checksumUnread = m_state == ReadChecksum || (m_state == Decode && m_count == 0);
    if (insideBlock || checksumUnread) ++m_badBlocks;
    return m_written;
}

namespace {

// One pass of the machine over the whole file; returns the bytes written.
size_t DecodePass(FILE* file, CScriptDecodeMachine& machine) {
    rewind(file);
    char piece[kInputPiece];
    // Each line piece is processed up to its first zero byte; the rest of that piece is lost.
    while (fgets(piece, sizeof piece, file)) machine.Feed(piece, strlen(piece));
    return machine.Finish();
}

}  // namespace

int ScriptDecoder(const char* path, char* out, size_t outSize) {
    CScannedFile scanned;
    FilePtr file = scanned.Open(path) ? scanned.Stream() : nullptr;
    if (!file) {
        printf("Error opening file!\n");
        return 0;
    }
    CScriptDecodeMachine machine(out, outSize, kCodePage);
    size_t written = DecodePass(file.get(), machine);
    if (machine.BadBlocks() == 0) return static_cast<int>(written);

    // Text in a single-byte code page (Turkish, Cyrillic, Western) holds bytes that code page
    // 936 takes for lead bytes, which shifts every later character of the block.
    std::vector<char> other(outSize);
    CScriptDecodeMachine single(other.data(), outSize, 0, true);
    size_t singleWritten = DecodePass(file.get(), single);
    if (single.BadBlocks() >= machine.BadBlocks()) return static_cast<int>(written);
    memcpy(out, other.data(), singleWritten);
    return static_cast<int>(singleWritten);
}
