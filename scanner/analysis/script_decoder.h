// Decoder for ASP pages whose script was encoded with the Script Encoder ("#@~^" blocks):
// the page is copied unchanged except that every encoded block is replaced by its script.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kolt/xsemaphore.h"

// The shared 1 MiB output buffer of the deep scan and the lock that serialises its use.
// Holding an object of this class is holding the buffer.
class scrdec_opr {
public:
    static constexpr int SCRDEC_BUF_SIZE = 1048576;

    // Allocates the zero-filled buffer (stops the program when that fails) and builds the tables.
    static void initial_scrdec();
    static void release_scrdec();

    scrdec_opr();
    ~scrdec_opr();
    scrdec_opr(const scrdec_opr&) = delete;
    scrdec_opr& operator=(const scrdec_opr&) = delete;

    // Decodes the file into the shared buffer; len = bytes decoded (0 when the file cannot be
    // opened or the buffer was never allocated). Bytes after len are stale.
    char* get_scrdec_buf(const char* path, int& len);

private:
    static char* scrdec_buf;
    static CXSemMutex m_ssem;
};

// Lead bytes of a double-byte code page (only 936 is known: 0xA1..0xFE).
bool isLeadByte(unsigned int codePage, unsigned char byte);
// The 32-bit value of a six-character number: base64 of four little-endian bytes, no filler.
uint32_t decodeBase64(const char* six);
// The character that "@" followed by c stands for inside an encoded block.
unsigned char unescape(unsigned char c);

// Decodes the file at path into out (at most outSize bytes are ever written); returns the
// number of bytes written. Messages about bad input go to standard output. A page whose blocks
// fail their checksum when read as code page 936 is decoded again reading every byte alone,
// and that result is kept when more of its blocks check out.
int ScriptDecoder(const char* path, char* out, size_t outSize = scrdec_opr::SCRDEC_BUF_SIZE);

// The character-driven state machine behind ScriptDecoder. Input may arrive in pieces of any
// size; the state carries over from one piece to the next.
class CScriptDecodeMachine {
public:
    // codePage 936 copies the byte after a lead byte undecoded; any other value reads every
    // byte alone, as pages saved in a single-byte code page need. quiet keeps the messages back.
    CScriptDecodeMachine(char* out, size_t outSize, unsigned int codePage = 936, bool quiet = false)
        : m_out(out), m_outSize(outSize), m_codePage(codePage), m_quiet(quiet) {}

    // Processes len bytes (zero bytes included: the caller decides where a piece ends).
    void Feed(const char* data, size_t len);
    // Ends the input; reports a block cut short and counts it among the failed ones. Returns the
    // number of bytes written.
    size_t Finish();
    size_t Written() const { return m_written; }
    // Blocks whose checksum did not match what was decoded, or that the input cut short.
    int BadBlocks() const { return m_badBlocks; }

private:
    enum State { StartCopy, Copy, Flush, ReadLength, Skip, Decode, Unescape, TrailByte,
                 ReadChecksum, WaitClose, WaitOpen };

    // One step of the machine; returns true when the character was consumed.
    bool Step(unsigned char c);
    bool StepDecode(unsigned char c);
    void Emit(unsigned char c);
    void CheckChecksum();

    char* m_out;
    size_t m_outSize;
    size_t m_written = 0;
    unsigned int m_codePage;
    bool m_quiet;
    int m_badBlocks = 0;

    State m_state = StartCopy;
    State m_afterSkip = Decode;
    int m_markerPos = 0;
    int m_flushIndex = 0;
    int m_fieldCount = 0;
    char m_field[6] = {};
    int m_skip = 0;
    uint32_t m_count = 0;
    uint32_t m_pick = 0;
    uint32_t m_checksum = 0;
};
