// CPublishedFiles: published files in dist/ or in the database.
#include "published.h"

#include "analysis/md5.h"
#include "files.h"

namespace tevacloud {

namespace {

// Size bound handed to ReadWholeFile for every read from dist/.
constexpr size_t kMaxDistFile = 256u * 1024 * 1024;
constexpr auto kRuleCheckInterval = std::chrono::seconds(2);

}  // namespace

bool CPublishedFiles::Publish(const std::string& name, const std::string& bytes, const std::string& signature) {
    if (InDatabase()) return m_storage.PutPublishedPair(name, bytes, signature);
    return WriteFileAtomic(m_dir.DistFile(name + ".sig"), signature, 0644) &&
           WriteFileAtomic(m_dir.DistFile(name), bytes, 0644);
}

std::optional<std::string> CPublishedFiles::Read(const std::string& name) {
    if (InDatabase()) return m_storage.GetPublished(name);
    std::string bytes;
    if (!ReadWholeFile(m_dir.DistFile(name), bytes, kMaxDistFile)) return std::nullopt;
    return bytes;
}

// With files, the version is the MD5 of the whole file, recomputed on each call by reading it.
// With the database, the stored version is asked for instead.
std::optional<std::string> CPublishedFiles::Version(const std::string& name) {
    if (InDatabase()) return m_storage.PublishedVersion(name);
    std::optional<std::string> bytes = Read(name);
    if (!bytes) return std::nullopt;
    return md5(*bytes);
}

// The mutex makes concurrent callers take turns. Once a copy exists, the database is asked at most
// every two seconds. Until the first copy succeeds, every call tries again.
void CPublishedFiles::RefreshRuleCopy() {
    if (!InDatabase()) return;
    std::lock_guard lock(m_mutex);
    auto now = std::chrono::steady_clock::now();
    if (!m_copiedVersion.empty() && now - m_lastCheck < kRuleCheckInterval) return;
    m_lastCheck = now;
    std::optional<std::string> version = m_storage.PublishedVersion("static.dat");
    if (!version || *version == m_copiedVersion) return;
    std::optional<std::string> bytes = m_storage.GetPublished("static.dat");
    // The bytes must hash to the version just read, so content from a different publication than
    // that version is not recorded. m_copiedVersion then stays as it was, and the next check tries
    // again.
    if (bytes && md5(*bytes) == *version && WriteFileAtomic(m_dir.DistFile("static.dat"), *bytes, 0644))
        m_copiedVersion = *version;
}

}  // namespace tevacloud
