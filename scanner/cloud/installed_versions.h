// The versions of the signed files installed in the program directory ("update.ver", one
// "kind=version" line each, mode 0600). A download older than what is installed is refused, so
// a replayed signed file cannot take the program back.
#pragma once

#include <cstdint>

#include "kolt/stdcstring.h"

// 0 when nothing was installed from a signed download yet.
uint64_t InstalledVersion(const CXString& programDir, const char* kind);
// Records the version of a file just installed; the other kinds keep theirs.
bool RecordInstalledVersion(const CXString& programDir, const char* kind, uint64_t version);
