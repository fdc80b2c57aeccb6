// The Script Encoder decoder on arbitrary pages. The first byte picks a piece size: feeding
// the rest in pieces must give exactly what feeding it whole gives, and the decoded text is
// never longer than the page.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "analysis/script_decoder.h"

namespace {

struct Silence {
    // The decoder reports bad checksums on standard output; keep the fuzzer's output readable.
    Silence() { freopen("/dev/null", "w", stdout); }
} silence;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = data[0] % 64 + 1;
    const char* page = reinterpret_cast<const char*>(data + 1);
    size_t len = size - 1;

    std::vector<char> whole(len + 1), pieces(len + 1);
    CScriptDecodeMachine a(whole.data(), whole.size());
    a.Feed(page, len);
    size_t na = a.Finish();
    CScriptDecodeMachine b(pieces.data(), pieces.size());
    for (size_t i = 0; i < len; i += piece) b.Feed(page + i, len - i < piece ? len - i : piece);
    size_t nb = b.Finish();
    if (na != nb || na > len || memcmp(whole.data(), pieces.data(), na) != 0) __builtin_trap();
    return 0;
}
