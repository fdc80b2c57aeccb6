// Writes the hash list vul.dat and its package vul.zip (see vul_writer.h).
#include "analysis/vul_writer.h"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>

#include "kolt/cfree.h"

namespace {

// Both sizes must match what ReadBackDoorVulList expects: a 12-byte header, then 32 bytes per
// entry.
constexpr size_t kEntrySize = 32;
constexpr size_t kHeaderSize = 12;

// Writes the lowest byte first whatever the host order, so 5 becomes the bytes 05 00 00 00.
void AppendLe32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

bool AppendEntries(const std::vector<std::string>& keys, std::string& out, std::string& error) {
    for (const auto& key : keys) {
        // A key of exactly 32 bytes fills its entry with no zero after it, which the reader still
        // takes whole because it stops after 32 bytes. A key holding a zero byte would come back
        // cut at that byte, so it is refused.
        if (key.size() > kEntrySize || key.find('\0') != std::string::npos) {
            error = "hash key does not fit an entry: " + key;
            return false;
        }
        out += key;
        // Pads every entry to exactly 32 bytes: a 20-byte key gets 12 zero bytes.
        out.append(kEntrySize - key.size(), '\0');
    }
    return true;
}

// An archive being written: discarded unless Commit() succeeds.
class ZipWriter {
public:
    bool Open(const std::string& path, std::string& error) {
        int code = 0;
        // ZIP_TRUNCATE starts from an empty archive even when one exists at path. On failure the
        // libzip error code is turned into the message.
        m_zip.reset(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
        if (!m_zip) {
            zip_error_t ze;
            zip_error_init_with_code(&ze, code);
            error = "cannot create " + path + ": " + zip_error_strerror(&ze);
            zip_error_fini(&ze);
        }
        return m_zip != nullptr;
    }
    bool AddFile(const std::string& name, const std::string& sourcePath, std::string& error) {
        zip_source_t* source = zip_source_file(m_zip.get(), sourcePath.c_str(), 0, -1);
        if (!source) return Fail("cannot read " + sourcePath, error);
        if (zip_file_add(m_zip.get(), name.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);  // still ours when the add failed
            return Fail("cannot add " + name, error);
        }
        return true;
    }
    bool Commit(std::string& error) {
        if (zip_close(m_zip.get()) != 0) return Fail("cannot write the archive", error);
        // After a successful close the handle is gone, so it is released from the owning pointer
        // and its zip_discard deleter never runs on it. After a failed close the pointer keeps it,
        // and the deleter discards it.
        m_zip.release();  // zip_close freed it
        return true;
    }

private:
    bool Fail(const std::string& what, std::string& error) {
        error = what + ": " + zip_strerror(m_zip.get());
        return false;
    }
    std::unique_ptr<zip_t, CFree<zip_discard>> m_zip;
};

}  // namespace

bool EncodeVulList(const std::vector<std::string>& blackKeys, const std::vector<std::string>& whiteKeys,
                   std::string& bytes, std::string& error) {
    // The second test subtracts instead of adding, so the sum of the two counts cannot overflow.
    // Both counts and their sum stay within the signed 32-bit range the header holds.
    if (blackKeys.size() > INT32_MAX || whiteKeys.size() > INT32_MAX - blackKeys.size()) {
        error = "too many hash keys";
        return false;
    }
    bytes.clear();
    // For example, 3 known-bad and 2 white-listed keys give 12 + 32 * 5 = 172 bytes.
    bytes.reserve(kHeaderSize + kEntrySize * (blackKeys.size() + whiteKeys.size()));
    AppendLe32(bytes, 0);
    AppendLe32(bytes, static_cast<uint32_t>(blackKeys.size()));
    AppendLe32(bytes, static_cast<uint32_t>(whiteKeys.size()));
    return AppendEntries(blackKeys, bytes, error) && AppendEntries(whiteKeys, bytes, error);
}

bool WriteVulList(const std::string& path, const std::vector<std::string>& blackKeys,
                  const std::vector<std::string>& whiteKeys, std::string& error) {
    std::string bytes;
    if (!EncodeVulList(blackKeys, whiteKeys, bytes, error)) return false;
    // The temporary file sits beside the target, so the rename stays within one directory.
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        // The stream is tested after close(), so a failure while flushing the buffered bytes is
        // caught as well as a failed open or write.
        if (!out) {
            std::remove(temp.c_str());
            error = "cannot write " + temp;
            return false;
        }
    }
    // On POSIX, rename replaces an existing vul.dat in one step.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        error = "cannot replace " + path;
        return false;
    }
    return true;
}

bool PackVulZip(const std::string& vulDatPath, const std::string& zipPath, std::string& error) {
    ZipWriter zip;
    // Each step runs only after the one before it succeeded. On any failure the ZipWriter goes out
    // of scope uncommitted, and the open archive is handed to zip_discard instead of being
    // written.
    return zip.Open(zipPath, error) && zip.AddFile("vul.dat", vulDatPath, error) && zip.Commit(error);
}
