// The hash key: MD5 (lower-case hex) of a content hash followed by a fixed 14-character suffix.
// The scanner, the hash-list tool and the cloud service all include this one header, so the
// suffix can never differ between them.
#pragma once

inline constexpr char kHashKeySuffix[] = "tevaQ7r9xkLm2p";
static_assert(sizeof(kHashKeySuffix) - 1 == 14, "the hash-key suffix is 14 characters");

#include <string>

// The hash key of a content hash (32 lower-case hex digits in, 32 out). Defined in the
// scanner's analysis library; the other users only need the suffix above.
std::string MakeHashKey(const std::string& contentHash);
