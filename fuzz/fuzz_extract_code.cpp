// The PHP deobfuscator on arbitrary file contents (below 1 MiB, as the scan passes them).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "analysis/php_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 1048576) return 0;
    std::vector<char> buf(size + 64, '\0');
    if (size) memcpy(buf.data(), data, size);
    CXString out;
    ExtractCodeFromBuffer(buf.data(), size, out);
    return 0;
}
