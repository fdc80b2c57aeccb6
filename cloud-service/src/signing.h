// The service's Ed25519 update key pair: created once by `init`, the secret half kept in a
// mode-0600 file and used only to sign the files the service distributes. Signatures are
// detached, over the file's bytes, stored and served as Base64 text.
#pragma once

#include <string>
#include <string_view>

#include "data_dir.h"

namespace tevacloud {

// Creates the key pair files; publicKeyBase64 receives the public key for pmx.conf.
bool CreateUpdateKeys(const CDataDir& dir, std::string& publicKeyBase64);
bool ReadPublicKeyBase64(const CDataDir& dir, std::string& publicKeyBase64);

// Signs the bytes and returns the Base64 of the 64-byte signature.
bool SignBytes(const CDataDir& dir, std::string_view data, std::string& signatureBase64);
bool VerifyBytes(std::string_view publicKeyBase64, std::string_view data, std::string_view signatureBase64);

std::string Base64Encode(std::string_view bytes);
// Standard alphabet with "=" filler; false on any other character or a bad length.
bool Base64Decode(std::string_view text, std::string& bytes);

}  // namespace tevacloud
