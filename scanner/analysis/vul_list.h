// The hash list vul.dat: known-bad and white-listed hash keys, read at the start of a scan.
//
// Layout (little-endian): 4 bytes not interpreted, N1 (int32) known-bad entries, N2 (int32)
// white-list entries, then 32 bytes per entry, known-bad first. An entry's text ends at its
// first zero byte or after 32 bytes. A file of any other length than 12 + 32 * (N1 + N2) is
// ignored as a whole.
#pragma once

#include <set>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

// The program directory followed by "/vul.dat".
CXString GetVulPath();

// Adds the entries to the two sets. FALSE only when the file cannot be opened or read into
// memory; a file of the wrong length gives TRUE and adds nothing.
BOOL ReadBackDoorVulList(const char* dbfile, std::set<CXString>& vulSet, std::set<CXString>& whiteVulSet);
