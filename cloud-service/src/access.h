// The shared access token and the per-task access codes derived from it. The token is read
// from its mode-0600 file, compared only through codes, and never logged or served.
#pragma once

#include <string>
#include <string_view>

#include "data_dir.h"

namespace tevacloud {

// `bytes` bytes from the system's random source as lower-case hex digits; the raw bytes are
// wiped, since the result may be a secret (tokens, session cookies).
std::string RandomHex(size_t bytes);
// 32 lower-case hex digits from the system's random source, then "_".
std::string NewAccessToken();
bool ReadAccessToken(const CDataDir& dir, std::string& token);

// md5hex(token + tid).
std::string AccessCode(std::string_view token, std::string_view tid);
// Constant-time comparison of the given code with the expected one.
bool AccessCodeMatches(std::string_view token, std::string_view tid, std::string_view code);

// Report codes are the scanner's ReportCode (HMAC-SHA256 keyed with the token). Splits
// "fields&vkey=CODE" and checks the code in constant time; signedText receives the fields.
// false when the code is missing, malformed or wrong.
bool ProvenReportText(std::string_view token, std::string_view path, std::string_view text,
                      std::string_view& signedText);

// The hash key of a content hash: md5hex(hash + the shared 14-character suffix).
std::string HashKeyOf(std::string_view contentHash);

}  // namespace tevacloud
