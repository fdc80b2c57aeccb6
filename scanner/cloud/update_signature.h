// Signed statements of downloaded updates (update_statement.h): fetched beside the file ("t=s")
// and checked with the UpdateKey of pmx.conf before anything downloaded is installed.
#pragma once

#include <cstdint>
#include <string>

#include "kolt/stdcstring.h"

// TRUE when signatureBase64 is a valid signature of data by publicKeyBase64 (both Base64, the
// standard alphabet; surrounding white space is ignored).
bool VerifyDetachedSignature(const std::string& publicKeyBase64, const std::string& data,
                             const std::string& signatureBase64);
// Fetches the signed statement from the service's pszSignaturePath and checks the downloaded
// bytes against it: a valid signature by the configured UpdateKey, the kind asked for, the bytes'
// length and SHA-256, and a version not older than `installed`. version receives the statement's
// version. FALSE without a key, without a statement, or on any mismatch (the reason is logged).
bool VerifySignedBytes(const char* pszSignaturePath, const char* pszKind, const std::string& bytes,
                       uint64_t installed, uint64_t& version);
// The same over a downloaded file.
bool VerifySignedFile(const char* pszSignaturePath, const char* pszKind, const char* pszPath, uint64_t installed,
                      uint64_t& version);
