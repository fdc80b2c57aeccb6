// CDataDir: paths inside the service's data directory.
#include "data_dir.h"

#include <dirent.h>
#include <unistd.h>

#include <memory>

#include "files.h"
#include "kolt/cfree.h"

namespace tevacloud {

// Trailing slashes are trimmed but a lone "/" is kept, so "/srv/data//" becomes "/srv/data" and
// every path built below has exactly one slash before its subdirectory.
CDataDir::CDataDir(std::string root) : m_root(std::move(root)) {
    while (m_root.size() > 1 && m_root.back() == '/') m_root.pop_back();
}

std::string CDataDir::SamplePath(std::string_view hash) const {
    return m_root + "/samples/" + std::string(hash);
}

std::string CDataDir::TaskArchive(std::string_view tid) const {
    return m_root + "/tasks/" + std::string(tid) + ".zip";
}

std::string CDataDir::DistFile(std::string_view name) const { return m_root + "/dist/" + std::string(name); }

// The empty entry creates the root first. Each call makes one level, so the root's parent must
// already exist. The loop stops at the first failure. An existing directory is accepted as it is,
// whatever its mode.
bool CDataDir::CreateLayout() const {
    for (const char* sub : {"", "/keys", "/samples", "/tasks", "/dist", "/incoming"})
        if (!EnsureDirectory(m_root + sub, 0700)) return false;
    return true;
}

// A missing directory is ignored. Only names beginning "upload." are unlinked, which also skips
// "." and "..".
void CDataDir::ClearIncoming() const {
    std::unique_ptr<DIR, CFree<closedir>> dir(opendir(IncomingDir().c_str()));
    if (!dir) return;
    while (dirent* entry = readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name.rfind("upload.", 0) == 0) unlink((IncomingDir() + "/" + name).c_str());
    }
}

bool CDataDir::IsInitialised() const {
    return IsRegularFile(SecretKey()) && IsRegularFile(PublicKey()) && IsRegularFile(TokenFile());
}

}  // namespace tevacloud
