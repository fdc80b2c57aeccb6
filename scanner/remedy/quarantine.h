// The quarantine: byte copies of handled files in the "Quarantine" directory of the program
// directory, each named by its content hash. A file is deleted or rewritten only after its
// copy is there and verified.
#pragma once

#include <sys/stat.h>

#include "kolt/stdcstring.h"
#include "store/log_sqlite.h"

// The program directory followed by "/Quarantine".
CXString GetQuarantineDir();
// Creates the quarantine directory (mode 0700) when it does not exist; false when it cannot.
bool EnsureQuarantineDir(const CXString& dir);
// Copies the file into dir under its content hash (mode 0600) unless an identical copy is
// already there. True only when a copy holding exactly the file's current bytes exists. When
// attrs is given it receives the file's owner, mode and times as they were before the copy,
// for a later restore.
bool QuarantineCopy(const CXString& dir, const CXString& path, QuarantinedAttrs* attrs = nullptr);
// Copies the open file (read from its start) into dir under hash, the content hash it is
// expected to have; true only when a copy holding exactly those bytes exists. When attrs is
// given it receives the owner, mode and times of the open file, taken before the copy.
bool QuarantineFromDescriptor(const CXString& dir, int fd, const CXString& hash, QuarantinedAttrs* attrs = nullptr);
