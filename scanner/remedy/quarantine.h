// The quarantine: byte copies of handled files in the "Quarantine" directory of the program
// directory, each named by its content hash. A file is deleted or rewritten only after its
// copy is there and verified.
#pragma once

#include "kolt/stdcstring.h"

// The program directory followed by "/Quarantine".
CXString GetQuarantineDir();
// Creates the quarantine directory (mode 0700) when it does not exist; false when it cannot.
bool EnsureQuarantineDir(const CXString& dir);
// Copies the file into dir under its content hash (mode 0600) unless an identical copy is
// already there. True only when a copy holding exactly the file's current bytes exists.
bool QuarantineCopy(const CXString& dir, const CXString& path);
// Copies the open file (read from its start) into dir under hash, the content hash it is
// expected to have; true only when a copy holding exactly those bytes exists.
bool QuarantineFromDescriptor(const CXString& dir, int fd, const CXString& hash);
