// The entries of a PHP archive (the phar format: a PHP stub ending in __HALT_COMPILER();, a
// manifest and the entries' bytes, each stored as is, zlib-deflated or bzip2-compressed). The
// interpreter runs an entry once the stub includes it, so the scan reads what each entry holds.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

struct PharEntry {
    std::string name;
    std::string content;  // decompressed
};

// Bounds of one reading: an archive may claim any sizes, only what it really holds is read.
constexpr size_t kPharMaxEntries = 4096;
constexpr size_t kPharMaxEntrySize = 1024 * 1024;
constexpr size_t kPharMaxTotalSize = 8 * 1024 * 1024;

// The entries of the archive in data, in manifest order; empty when data is no archive of that
// format (no stub end, a manifest that does not fit). An entry that does not decompress keeps
// its stored bytes; reading stops at the bounds above.
std::vector<PharEntry> ReadPharEntries(std::string_view data);

// Whether the data holds a compressed entry: only then do the entries show more than the
// file's bytes.
bool HasCompressedPharEntry(std::string_view data);
