// The one way a recorded finding's file is changed, on the operator's order or automatically:
// the file is pinned (resolved one directory at a time, no foreign link followed, still the
// recorded content), copied into the quarantine from its descriptor, then deleted or cut
// through the directory that was opened. Nothing is done by path after the pinning.
#pragma once

#include <string>

#include "kolt/stdcstring.h"
#include "store/log_sqlite.h"

enum class RecordedChange { Delete, Cut };

// True when the change was made. False with why set when the file could not be pinned, no
// longer holds the recorded content, could not be quarantined or changed, or (for a cut) does
// not hold the code; the file is then left as it is. attrs receives the owner, mode and times
// the file had, for the journal. The copy goes into the quarantine directory given.
bool ChangeRecordedFile(const CXString& quarantine, const CXString& path, const CXString& hash, RecordedChange change,
                        const CXString& code, QuarantinedAttrs* attrs, std::string* why);
