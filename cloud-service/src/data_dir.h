// The layout of the service's data directory. Every path the service touches is built here
// from the root and a name that was checked to be hexadecimal, so nothing from a request can
// point outside the directory.
#pragma once

#include <string>
#include <string_view>

namespace tevacloud {

class CDataDir {
public:
    explicit CDataDir(std::string root);

    const std::string& Root() const { return m_root; }
    std::string Database() const { return m_root + "/cloud.db"; }
    // The database a command works on: the --db option when given (a PostgreSQL URI), else
    // the SQLite file of the directory.
    std::string DatabaseTarget(const std::string& option) const { return option.empty() ? Database() : option; }
    std::string SecretKey() const { return m_root + "/keys/update.key"; }
    std::string PublicKey() const { return m_root + "/keys/update.pub"; }
    std::string TokenFile() const { return m_root + "/token"; }
    std::string IncomingDir() const { return m_root + "/incoming"; }
    // hash: 32 lower-case hex digits (checked by the caller; see files.h).
    std::string SamplePath(std::string_view hash) const;
    // tid: 32 hex digits.
    std::string TaskArchive(std::string_view tid) const;
    // The distributed files: static.dat, vul.dat, vul.zip, quorvel_online.conf and the
    // signatures "<name>.sig".
    std::string DistFile(std::string_view name) const;

    // Creates the root and its subdirectories, all mode 0700.
    bool CreateLayout() const;
    // Removes uploads a stopped service left half received.
    void ClearIncoming() const;
    // The key pair and the token exist.
    bool IsInitialised() const;

private:
    std::string m_root;
};

}  // namespace tevacloud
