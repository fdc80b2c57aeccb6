// Incremental HTTP response parsing: the header block once, then Content-Length counting or a
// chunked-framing state machine that never goes back over bytes it has seen.
#include "cloud/http_response.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// A chunk-size line longer than this is no reply of the service.
constexpr size_t kMaxLine = 4096;

// Case-insensitive search for a header line's value inside the header block.
bool FindHeader(const std::string& head, const char* pszName, std::string& value) {
    size_t nameLen = strlen(pszName);
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        size_t start = pos + 2;
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        if (end - start > nameLen && strncasecmp(head.c_str() + start, pszName, nameLen) == 0 &&
            head[start + nameLen] == ':') {
            value = head.substr(start + nameLen + 1, end - start - nameLen - 1);
            size_t first = value.find_first_not_of(" \t");
            value = first == std::string::npos ? std::string() : value.substr(first);
            return true;
        }
        pos = end;
    }
    return false;
}

// The hexadecimal size at the start of a chunk-size line (extensions after it are ignored); false
// without a digit there or with more digits than a size can have.
bool ChunkSizeOf(std::string_view line, unsigned long long& size) {
    size_t digits = 0;
    size = 0;
    for (char c : line) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0) break;
        if (++digits > 15) return false;
        size = size * 16 + static_cast<unsigned>(v);
    }
    return digits > 0;
}

// A reply that can carry no body (1xx, 204, 304) ends at its blank line.
bool HasNoBody(const std::string& head) {
    return head.compare(0, 5, "HTTP/") == 0 && head.size() > 12 &&
           (head[9] == '1' || head.compare(9, 3, "204") == 0 || head.compare(9, 3, "304") == 0);
}

}  // namespace

bool CHttpResponseParser::Feed(const char* data, size_t len) {
    m_raw.append(data, len);
    if (m_state == State::Done) return true;
    if (m_state == State::Head) ParseHead();
    if (m_state == State::Plain && m_hasLength && m_raw.size() - m_bodyStart >= m_contentLength) m_state = State::Done;
    if (m_state != State::Head && m_state != State::Plain) ParseChunks();
    return Complete();
}

void CHttpResponseParser::ParseHead() {
    // The blank line may straddle two pieces: look again from three bytes before the new ones.
    size_t from = m_lineScan >= 3 ? m_lineScan - 3 : 0;
    size_t headEnd = m_raw.find("\r\n\r\n", from);
    if (headEnd == std::string::npos) {
        m_lineScan = m_raw.size();
        return;
    }
    std::string head = m_raw.substr(0, headEnd);
    m_bodyStart = m_pos = m_lineScan = headEnd + 4;
    std::string value;
    if (FindHeader(head, "Transfer-Encoding", value) && strcasestr(value.c_str(), "chunked")) {
        m_chunked = true;
        m_state = State::ChunkSize;
        return;
    }
    m_state = State::Plain;
    if (FindHeader(head, "Content-Length", value)) {
        m_hasLength = true;
        m_contentLength = strtoull(value.c_str(), nullptr, 10);
    } else if (HasNoBody(head)) {
        m_state = State::Done;
    }
}

size_t CHttpResponseParser::LineEnd() {
    size_t from = std::max(m_pos, m_lineScan > 0 ? m_lineScan - 1 : 0);
    size_t end = m_raw.find("\r\n", from);
    if (end == std::string::npos) {
        m_lineScan = m_raw.size();
        // Only a line longer than the bound can leave this many bytes without its end (the last
        // one may be the "\r" of a line just at the bound).
        if (m_raw.size() - m_pos > kMaxLine + 1) m_state = State::Done;
        return std::string::npos;
    }
    if (end - m_pos > kMaxLine) {
        m_state = State::Done;
        return std::string::npos;
    }
    return end;
}

void CHttpResponseParser::ParseChunks() {
    for (;;) {
        switch (m_state) {
            case State::ChunkSize: {
                size_t end = LineEnd();
                if (end == std::string::npos) return;
                unsigned long long size = 0;
                if (!ChunkSizeOf(std::string_view(m_raw).substr(m_pos, end - m_pos), size)) {
                    m_state = State::Done;  // no size: the framing is broken, keep what was decoded
                    return;
                }
                m_pos = m_lineScan = end + 2;
                if (size == 0) {
                    // The last chunk ends the body; trailer fields are not waited for.
                    m_state = State::Done;
                    return;
                }
                m_chunkLeft = static_cast<size_t>(std::min<unsigned long long>(size, SIZE_MAX));
                m_state = State::ChunkData;
                continue;
            }
            case State::ChunkData: {
                size_t take = std::min(m_chunkLeft, m_raw.size() - m_pos);
                m_body.append(m_raw, m_pos, take);
                m_pos += take;
                m_chunkLeft -= take;
                if (m_chunkLeft > 0) return;
                m_state = State::ChunkDataEnd;
                continue;
            }
            case State::ChunkDataEnd:
                if (m_raw.size() - m_pos < 2) return;
                m_pos += 2;
                m_lineScan = m_pos;
                m_state = State::ChunkSize;
                continue;
            default:
                return;
        }
    }
}

std::string CHttpResponseParser::Body() const {
    std::string body;
    if (m_state == State::Head) return body;
    body = m_chunked ? m_body : m_raw.substr(m_bodyStart);
    size_t nul = body.find('\0');
    if (nul != std::string::npos) body.resize(nul);
    return body;
}

std::string HttpResponseBody(const std::string& raw) {
    CHttpResponseParser parser;
    parser.Feed(raw.data(), raw.size());
    return parser.Body();
}
