// Publishing the hash list: vul.dat written from the operator's marks (known-bad and
// white-listed hash keys), packed as vul.zip and signed. The command and the console share it.
#pragma once

#include <cstddef>
#include <string>

#include "data_dir.h"
#include "published.h"
#include "storage.h"

namespace tevacloud {

struct HashListCounts {
    size_t black = 0, white = 0;
};

bool PublishHashList(const CDataDir& dir, CStorage& storage, CPublishedFiles& published, HashListCounts& counts,
                     std::string& error);

// Publishes one file with its signed statement (kind, version, size, SHA-256), signed with the
// data directory's key; kind is one of the update kinds the scanners ask for.
bool PublishSignedFile(const CDataDir& dir, CPublishedFiles& published, const std::string& name, const char* kind,
                       const std::string& bytes);

}  // namespace tevacloud
