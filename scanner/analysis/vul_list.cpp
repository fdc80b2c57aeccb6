// Reading the hash list file into the known-bad and white-list sets.
#include "analysis/vul_list.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "kolt/xprocess.h"

namespace {

constexpr size_t kHeaderSize = 12;
constexpr size_t kEntrySize = 32;

int32_t ReadLe32(const unsigned char* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

// The text of one 32-byte entry: up to its first zero byte.
CXString EntryText(const unsigned char* entry) {
    const void* zero = memchr(entry, 0, kEntrySize);
    size_t len = zero ? static_cast<size_t>(static_cast<const unsigned char*>(zero) - entry) : kEntrySize;
    return CXString(std::string(reinterpret_cast<const char*>(entry), len));
}

}  // namespace

CXString GetVulPath() { return GetAppPath() + "/vul.dat"; }

BOOL ReadBackDoorVulList(const char* dbfile, std::set<CXString>& vulSet, std::set<CXString>& whiteVulSet) {
    if (!dbfile) return FALSE;
    std::ifstream in(dbfile, std::ios::binary);
    if (!in) return FALSE;
    std::vector<unsigned char> data;
    try {
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    if (data.size() < kHeaderSize) return TRUE;
    int64_t n1 = ReadLe32(&data[4]);
    int64_t n2 = ReadLe32(&data[8]);
    // Negative counts can never describe the file's length; the length test rejects them.
    if (n1 < 0 || n2 < 0 || static_cast<uint64_t>(data.size()) != kHeaderSize + kEntrySize * static_cast<uint64_t>(n1 + n2))
        return TRUE;
    const unsigned char* entry = data.data() + kHeaderSize;
    for (int64_t i = 0; i < n1; ++i, entry += kEntrySize) vulSet.insert(EntryText(entry));
    for (int64_t i = 0; i < n2; ++i, entry += kEntrySize) whiteVulSet.insert(EntryText(entry));
    return TRUE;
}
