// What the service signs for each file it distributes: the file's kind, a version that only ever
// grows, its length and its SHA-256. The scanner installs a download only when the signed
// statement names the kind it asked for, a version not older than the installed one, and the
// downloaded bytes.
//
// The text, as served for "t=s" (and for the online profile's signature path):
//   tevacloud-update 1\n kind=K\n version=V\n size=N\n sha256=H\n signature=S\n
// where the signature S (Base64 of a detached Ed25519 signature) covers every byte before the
// "signature=" line.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr const char* kUpdateKindRules = "rules";
inline constexpr const char* kUpdateKindHashList = "hashlist";
inline constexpr const char* kUpdateKindProfile = "profile";

struct UpdateStatement {
    std::string kind;
    uint64_t version = 0;
    uint64_t size = 0;
    std::string sha256;  // lower-case hex
};

// The lines that get signed.
std::string UpdateStatementText(const UpdateStatement& statement);
// Splits a served statement into its signed text and its signature and reads its fields; false
// when any line is missing, repeated, out of order or malformed.
bool ParseSignedStatement(std::string_view served, UpdateStatement& statement, std::string& signedText,
                          std::string& signatureBase64);
// Lower-case hex SHA-256.
std::string Sha256Hex(std::string_view bytes);
