// An HTTP response read as it arrives: each byte is looked at once, so a reply cut into many
// small pieces (tiny chunks, one byte per packet) costs no more than the same reply in one piece.
#pragma once

#include <cstddef>
#include <string>

class CHttpResponseParser {
public:
    // Takes the next bytes of the response; TRUE once the response its headers announce is
    // whole (later bytes are kept in Raw() but not parsed).
    bool Feed(const char* data, size_t len);
    bool Complete() const { return m_state == State::Done; }
    // Every byte fed so far.
    const std::string& Raw() const { return m_raw; }
    // The body so far: the bytes after the blank line, chunked framing removed, cut at the first
    // NUL byte. Empty while the headers are incomplete.
    std::string Body() const;

private:
    enum class State { Head, Plain, ChunkSize, ChunkData, ChunkDataEnd, Done };

    void ParseHead();
    void ParseChunks();
    // The end of the line that starts at m_pos, or npos; a size line longer than a sane bound
    // ends the parse (the body stays what was decoded).
    size_t LineEnd();

    std::string m_raw;
    std::string m_body;
    State m_state = State::Head;
    size_t m_pos = 0;           // the first raw byte not yet parsed
    size_t m_lineScan = 0;      // where the search for the current line end goes on
    size_t m_bodyStart = 0;     // of a body without chunked framing
    size_t m_chunkLeft = 0;     // bytes of the current chunk not yet taken
    unsigned long long m_contentLength = 0;
    bool m_hasLength = false;
    bool m_chunked = false;
};

// The body of a whole raw HTTP response (CHttpResponseParser::Body of all its bytes).
std::string HttpResponseBody(const std::string& raw);
