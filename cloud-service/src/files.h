// File helpers for the data directory: bounded reads, atomic replacement, secret files that
// are created once with mode 0600, and the hex checks that guard every name built from input.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tevacloud {

// Reads a regular file whole; false when it is missing, not regular or longer than maxBytes.
bool ReadWholeFile(const std::string& path, std::string& out, size_t maxBytes);

// Writes data to a temporary file beside path and renames it over path, so a reader sees the
// old or the new content, never a mix.
bool WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode);

// Creates path with mode 0600; refuses an existing file or a symlink.
bool WriteNewSecretFile(const std::string& path, std::string_view data);

// Creates a directory (one level) with the given mode; true when it exists as a directory.
bool EnsureDirectory(const std::string& path, mode_t mode);

bool IsRegularFile(const std::string& path);

// 32 hexadecimal digits of one case: content hashes and hash keys are lower case, the
// scanner's task ids upper case.
bool IsLowerHex32(std::string_view text);
bool IsUpperHex32(std::string_view text);

}  // namespace tevacloud
