// Putting quarantined files back: the listing of the quarantine journal and the restore of one
// entry or of all of them to their original path, with the owner, mode and times they had.
#pragma once

#include <string>

#include "store/log_sqlite.h"

// What became of one restore.
enum class RestoreOutcome {
    Restored,       // the file is back with its attributes
    AlreadyThere,   // an identical file is at the path: nothing was written
    Conflict,       // a different file (or a directory, a link) is at the path: left alone
    NoDirectory,    // the directory the file was in is gone or is reached through a link
    BadCopy,        // the quarantine copy is missing or no longer holds the recorded content
    WriteFailed,    // the file could not be written
};

// Restores one journal entry from the copies in quarantineDir. A file at the original path is
// never replaced; the new file appears whole or not at all. detail says what failed.
RestoreOutcome RestoreEntry(const QuarantineEntry& entry, const std::string& quarantineDir, std::string& detail);

// -r list | ID | all on the program's own journal and quarantine; the result is the exit
// status: 0 when everything asked for is in place, 2 otherwise.
int RunRestoreCommand(const std::string& what);
