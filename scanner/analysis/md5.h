// MD5 (RFC 1321): the content hash of every scanned file and of every text the program
// hashes. Incremental (update any number of times, then finalize) or one-shot (md5).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "kolt/stdcstring.h"

class MD5 {
public:
    MD5() { init(); }
    // Digests the text at once; hexdigest() is ready afterwards.
    explicit MD5(const std::string& text);

    void init();
    void update(const void* data, size_t length);
    void update(const std::string& text) { update(text.data(), text.size()); }
    MD5& finalize();

    // 32 lower-case hexadecimal digits; the empty text before finalize().
    CXString hexdigest() const;
    // The 16 raw digest bytes; valid after finalize().
    const uint8_t* digest() const { return m_digest; }
    bool finalized() const { return m_finalized; }

private:
    void transform(const uint8_t block[64]);

    uint32_t m_state[4];
    uint64_t m_bytes;          // message length so far
    uint8_t m_buffer[64];      // bytes of an incomplete block
    uint8_t m_digest[16];
    bool m_finalized;
};

// The hexdigest of the given bytes.
CXString md5(const std::string& text);
CXString md5(const void* data, size_t length);
