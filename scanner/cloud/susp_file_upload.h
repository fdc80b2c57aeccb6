// The three suspicious-file upload threads: batches of at most 50 queued records are packed
// into one archive per task (members named by content hash), uploaded, and polled for the
// service's verdict; named contents become findings, the others are remembered in the database
// so the next run does not send them again.
#pragma once

#include <set>

#include "kolt/stdcstring.h"

// At most this many files go into one task.
inline constexpr size_t kUploadBatchSize = 50;
// Verdict polls of one task.
inline constexpr int kVerdictPolls = 21;

// Thread entry (no parameter). Ends when the lookup threads have finished and the queue is empty.
void* susp_file_upload_thread(void* param);

// Uploads the archive of task strGuid to ServerHost:ServerPort at ServerAddr of pmx.conf.
bool upload_zip_file(CXString strGuid, const char* pszPath);
// One verdict query; adds the content hashes the service names to hashlist; true when the
// service says the task is done. response is not used.
bool get_upload_result(CXString& strGuid, CXString& response, std::set<CXString>& hashlist);
// The verdict answer as read: the names after each "file" marker; true when "done" occurs.
bool ParseVerdict(const CXString& body, std::set<CXString>& hashlist);
