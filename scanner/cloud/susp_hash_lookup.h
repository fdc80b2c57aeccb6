// The three suspicious-hash lookup threads: they take the suspicious records registered since
// the last claim, ask the cloud service which of them it knows (one request per batch), and
// settle each record: known to the service, confirmed by the rules on its decoded PHP, already
// sent in an earlier run, queued for upload, or left alone.
#pragma once

#include <yara.h>

#include <string>
#include <vector>

#include "app/scan_config.h"
#include "kolt/stdcstring.h"

struct SUSP_THREAD_PARAMS {
    YR_RULES* pRuels;
    BDSCAN_CFG* pCfg;
};

// Thread entry; param is a SUSP_THREAD_PARAMS. Ends once scanning has ended and a claim found
// nothing new; the last lookup thread to end clears g_hashuploading.
void* susp_hash_upload_thread(void* param);

// How the cloud rounds let go of a suspicious content they did not confirm.
enum class SuspiciousLeft {
    Cleared,    // settled as not known to be malicious (flag 3)
    NoVerdict,  // uploaded, but the service gave no verdict in time (still unresolved)
};
// Called from a lookup or upload thread with the files of such a content (nothing in the cloud
// rounds will judge them again); the monitor hands them to its deep pass. Null (the default)
// for none.
using SuspiciousLeftListener = void (*)(const std::vector<CXString>& files, SuspiciousLeft how);
void SetSuspiciousLeftListener(SuspiciousLeftListener listener);
void NotifySuspiciousLeft(const std::vector<CXString>& files, SuspiciousLeft how);

// The most hash keys one lookup asks about: each is 35 bytes in the body ("%7C" and 32 digits),
// so a batch stays far below the service's 256 KiB form-body limit.
inline constexpr DWORD kMaxLookupBatchKeys = 1000;

// "list=" followed by the hash keys joined by "|", the value percent-encoded.

CXString BuildLookupBody(const std::vector<CXString>& keys);
