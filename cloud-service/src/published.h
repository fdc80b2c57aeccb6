// The files the service publishes for the scanners (the rule file, the hash-list package, the
// online profile) with their detached signatures. A single node keeps them in its data
// directory's dist/; nodes that share PostgreSQL keep them in the database, and each node
// copies the published rule file into its own dist/ for its analysis.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "data_dir.h"
#include "storage.h"

namespace tevacloud {

class CPublishedFiles {
public:
    CPublishedFiles(const CDataDir& dir, CStorage& storage) : m_dir(dir), m_storage(storage) {}

    // Replaces the file and its signature ("<name>.sig"). With files, the signature goes first:
    // a scanner that fetches in between sees a mismatch and tries again on its next run.
    bool Publish(const std::string& name, const std::string& bytes, const std::string& signature);
    std::optional<std::string> Read(const std::string& name);
    // MD5 of the file.
    std::optional<std::string> Version(const std::string& name);
    // Brings dist/static.dat up to the database's copy (at most every few seconds); nothing to
    // do for a single node, whose dist/ is the published copy.
    void RefreshRuleCopy();

private:
    bool InDatabase() const { return m_storage.Dialect() == SqlDialect::Postgres; }

    const CDataDir& m_dir;
    CStorage& m_storage;
    std::mutex m_mutex;
    std::chrono::steady_clock::time_point m_lastCheck{};
    std::string m_copiedVersion;
};

}  // namespace tevacloud
