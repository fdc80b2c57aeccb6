// The hash key of a content hash: the form in which hashes appear in the hash list, the
// database white list and the cloud lookups.
#include "analysis/hash_key.h"

#include "analysis/md5.h"

std::string MakeHashKey(const std::string& contentHash) { return md5(contentHash + kHashKeySuffix); }
