// The hash list reader on arbitrary file contents. A file of exactly the length its two
// counts describe adds each entry's text (up to its first zero byte, at most 32 bytes) to the
// known-bad or the white-list set; any other file adds nothing. Entries already in the sets
// are kept.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "analysis/vul_list.h"

namespace {

struct MemFile {
    int fd = memfd_create("vul.dat", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);

    void Put(const uint8_t* data, size_t size) {
        if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) abort();
    }
};

int64_t Count(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// No 32-byte entry gives this text, so it can only be in a set because it was there before.
const CXString kEarlier = "an entry that was in the set before the file was read";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static MemFile file;
    file.Put(data, size);

    std::set<CXString> vul{kEarlier}, white{kEarlier};
    if (!ReadBackDoorVulList(file.path.c_str(), vul, white)) __builtin_trap();

    std::set<CXString> expectVul{kEarlier}, expectWhite{kEarlier};
    if (size >= 12) {
        int64_t n1 = Count(data + 4), n2 = Count(data + 8);
        if (n1 >= 0 && n2 >= 0 && static_cast<int64_t>(size) == 12 + 32 * (n1 + n2)) {
            for (int64_t i = 0; i < n1 + n2; ++i) {
                const char* entry = reinterpret_cast<const char*>(data + 12 + 32 * i);
                (i < n1 ? expectVul : expectWhite).insert(CXString(std::string(entry, strnlen(entry, 32))));
            }
        }
    }
    if (vul != expectVul || white != expectWhite) __builtin_trap();
    return 0;
}
