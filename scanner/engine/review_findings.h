// Findings to review: without a cloud service nothing settles a file that only a suspicious rule
// matched, so after the deep pass such files are listed for a person to look at instead of
// vanishing from the results.
#pragma once

#include "kolt/stdcstring.h"

// Records every file of every suspicious content that neither the decoded rescan nor the deep
// pass confirmed, as BDTYPE_REVIEW with kYaraTypeReview. Call once, after the deep pass and the
// suspicious-result handler have ended. Returns the number of files recorded.
int RecordFindingsToReview();
// The same for a run that never ends (the monitor): the files recorded are taken out of their
// records, so each file is recorded once however often this is called.
int RecordNewFindingsToReview();
// The same for one content, once the deep pass is done with its latest file.
int RecordNewFindingsToReviewOf(const CXString& hash);
