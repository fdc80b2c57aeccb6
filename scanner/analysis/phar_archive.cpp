// Reading of the phar manifest as PHP's manual lays it out: after the stub's
// "__HALT_COMPILER();" (with an optional " ?>" and line break) come the manifest length, the
// entry count, the API version, global flags, the alias and the archive's metadata, then one
// record per entry (name, sizes, time, CRC32, flags, metadata), then the entries' bytes in the
// same order. All numbers are little-endian; the API version is two big-endian bytes.
#include "analysis/phar_archive.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "analysis/php_codecs.h"

namespace {

// Bits of an entry record's flags word that mark its stored bytes as deflate or bzip2 output; an
// entry with neither bit is taken as stored plainly.
constexpr uint32_t kEntryDeflated = 0x00001000;
constexpr uint32_t kEntryBzip2 = 0x00002000;

// A forward cursor over the archive bytes; every read checks the bytes left first and returns
// nothing or false when they run short, so a claimed length past the end never reads beyond data.
class Reader {
public:
    explicit Reader(std::string_view data) : m_data(data) {}

    std::optional<uint32_t> U32() {
        if (m_pos + 4 > m_data.size()) return std::nullopt;
        uint32_t v = 0;
        // Assembles the four bytes from the last to the first (little-endian), so the bytes 01 00
        // 00 00 give 1.
        for (int k = 3; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(m_data[m_pos + size_t(k)]);
        m_pos += 4;
        return v;
    }
    bool Skip(size_t n) {
        // Compares n against the bytes left rather than adding n to the position, so a huge
        // claimed n cannot wrap the sum around.
        if (n > m_data.size() - m_pos) return false;
        m_pos += n;
        return true;
    }
    std::optional<std::string_view> Bytes(size_t n) {
        if (n > m_data.size() - m_pos) return std::nullopt;
        std::string_view v = m_data.substr(m_pos, n);
        m_pos += n;
        return v;
    }
    size_t Pos() const { return m_pos; }
    void Seek(size_t pos) { m_pos = pos; }

private:
    std::string_view m_data;
    size_t m_pos = 0;
};

// Where the manifest starts: after the last "__HALT_COMPILER();" (case-blind, blanks allowed
// around the parentheses as PHP allows them), an optional "?>" and one line break.
std::optional<size_t> ManifestStart(std::string_view data) {
    static constexpr std::string_view kHalt = "__halt_compiler";
    size_t at = 0;
    for (;; ++at) {
        // Each "__" found is tested for the keyword; the loop's ++at moves past a miss so the next
        // find starts after it.
        at = data.find("__", at);
        if (at == std::string_view::npos) return std::nullopt;
        if (data.size() - at >= kHalt.size() && strncasecmp(data.data() + at, kHalt.data(), kHalt.size()) == 0) break;
    }
    size_t p = at + kHalt.size();
    auto blanks = [&] {
        while (p < data.size() && (data[p] == ' ' || data[p] == '\t' || data[p] == '\r' || data[p] == '\n')) ++p;
    };
    blanks();
    // The p++ passes the parenthesis as it is tested; any other character ends the search with
    // nothing.
    if (p >= data.size() || data[p++] != '(') return std::nullopt;
    blanks();
    if (p >= data.size() || data[p++] != ')') return std::nullopt;
    blanks();
    // After the semicolon a "?>" may follow spaces or tabs; without the semicolon the "?>" itself
    // must close the call, else there is no stub end.
    if (p < data.size() && data[p] == ';') {
        ++p;
        size_t q = p;
        while (q < data.size() && (data[q] == ' ' || data[q] == '\t')) ++q;
        if (data.compare(q, 2, "?>") == 0) p = q + 2;
    } else if (data.compare(p, 2, "?>") == 0) {
        p += 2;
    } else {
        return std::nullopt;
    }
    // One CRLF or LF belongs to the stub, so for "__HALT_COMPILER(); ?>\r\n" the manifest starts
    // right after the \n.
    if (data.compare(p, 2, "\r\n") == 0)
        p += 2;
    else if (p < data.size() && data[p] == '\n')
        p += 1;
    return p;
}

struct Record {
    std::string name;
    uint32_t size = 0;
    uint32_t stored = 0;
    uint32_t flags = 0;
};

// Reads the manifest header and records and leaves r at the first entry's bytes; nothing when any
// field runs past the data or a record overruns the declared length.
std::optional<std::vector<Record>> Manifest(Reader& r, size_t dataSize) {
    size_t start = r.Pos();
    auto length = r.U32();
    auto count = r.U32();
    // The manifest length counts from after its own field, so it must fit in what remains; the
    // count is capped by the length, e.g. a length of 100 allows at most 100/24 + 1 = 5 entries,
    // and zero entries is no archive.
    if (!length || !count || *length > dataSize - start || *count == 0 || *count > *length / 24 + 1) return std::nullopt;
    size_t end = start + 4 + *length;
    if (!r.Skip(2 + 4)) return std::nullopt;  // API version, global flags
    auto alias = r.U32();
    if (!alias || !r.Skip(*alias)) return std::nullopt;
    auto meta = r.U32();
    if (!meta || !r.Skip(*meta)) return std::nullopt;
    std::vector<Record> records;
    // Records past kPharMaxEntries are not read; the seek to the declared end below still lands on
    // the entries' bytes.
    for (uint32_t k = 0; k < *count && records.size() < kPharMaxEntries; ++k) {
        Record rec;
        auto nameLength = r.U32();
        if (!nameLength) return std::nullopt;
        auto name = r.Bytes(*nameLength);
        auto size = r.U32();
        auto time = r.U32();
        auto stored = r.U32();
        auto crc = r.U32();
        auto flags = r.U32();
        auto entryMeta = r.U32();
        if (!name || !size || !time || !stored || !crc || !flags || !entryMeta || !r.Skip(*entryMeta)) return std::nullopt;
        // A record ending past the declared manifest end makes the whole manifest unreadable.
        if (r.Pos() > end) return std::nullopt;
        records.push_back({std::string(*name), *size, *stored, *flags});
    }
    // Jumps to the declared end, so any bytes between the last record read and that end are
    // skipped.
    r.Seek(end);
    return records;
}

// Decompresses to at most the claimed size capped at kPharMaxEntrySize; an empty result counts as
// failure unless the claimed size is zero, and then the stored bytes, cut to the cap, stand in.
std::string Unpack(std::string_view stored, const Record& rec) {
    size_t want = std::min<size_t>(rec.size, kPharMaxEntrySize);
    if (rec.flags & kEntryDeflated) {
        std::string out = Inflate(stored, ZlibFraming::Raw, want);
        // Raw deflate is tried first, then the same bytes read as a stream with zlib's header.
        if (out.empty()) out = Inflate(stored, ZlibFraming::Zlib, want);
        if (!out.empty() || rec.size == 0) return out;
    } else if (rec.flags & kEntryBzip2) {
        std::string out = Bunzip2(stored, want);
        if (!out.empty() || rec.size == 0) return out;
    }
    return std::string(stored.substr(0, kPharMaxEntrySize));
}

}  // namespace

std::vector<PharEntry> ReadPharEntries(std::string_view data) {
    std::optional<size_t> start = ManifestStart(data);
    if (!start) return {};
    Reader r(data);
    r.Seek(*start);
    std::optional<std::vector<Record>> records = Manifest(r, data.size());
    if (!records) return {};
    std::vector<PharEntry> entries;
    size_t total = 0;
    for (const Record& rec : *records) {
        // Entries' bytes follow one another in record order; the first that does not fit in the
        // data stops reading and keeps the entries before it.
        auto stored = r.Bytes(rec.stored);
        if (!stored) break;
        std::string content = Unpack(*stored, rec);
        total += content.size();
        // The entry that pushes the running total over kPharMaxTotalSize is dropped, along with
        // every entry after it.
        if (total > kPharMaxTotalSize) break;
        entries.push_back({rec.name, std::move(content)});
    }
    return entries;
}

bool HasCompressedPharEntry(std::string_view data) {
    std::optional<size_t> start = ManifestStart(data);
    if (!start) return false;
    Reader r(data);
    r.Seek(*start);
    std::optional<std::vector<Record>> records = Manifest(r, data.size());
    if (!records) return false;
    // Only the records Manifest read are checked, so flags past kPharMaxEntries are not seen.
    for (const Record& rec : *records)
        if (rec.flags & (kEntryDeflated | kEntryBzip2)) return true;
    return false;
}
