// Detached Ed25519 signatures of downloaded updates: fetched beside the file ("t=s") and checked
// with the UpdateKey of pmx.conf before anything downloaded is installed.
#pragma once

#include <string>

#include "kolt/stdcstring.h"

// TRUE when signatureBase64 is a valid signature of data by publicKeyBase64 (both Base64, the
// standard alphabet; surrounding white space is ignored).
bool VerifyDetachedSignature(const std::string& publicKeyBase64, const std::string& data,
                             const std::string& signatureBase64);
// Fetches the signature of the file id from the service and checks the local file with the
// configured UpdateKey. FALSE without a key, without a signature, or on any mismatch.
bool VerifyUpdateSignature(const CXString& fileId, const char* pszPath);
