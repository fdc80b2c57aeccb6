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

// Called from a lookup or upload thread with the files of a suspicious content the cloud rounds
// settled as not known to be malicious (nothing else will judge them this round); the monitor
// hands them to its deep pass. Null (the default) for none.
using ClearedSuspiciousListener = void (*)(const std::vector<CXString>& files);
void SetClearedSuspiciousListener(ClearedSuspiciousListener listener);
void NotifyClearedSuspicious(const std::vector<CXString>& files);

// The most hash keys one lookup asks about: each is 35 bytes in the body ("%7C" and 32 digits),
// so a batch stays far below the service's 256 KiB form-body limit.
inline constexpr DWORD kMaxLookupBatchKeys = 1000;

// "list=" followed by the hash keys joined by "|", the value percent-encoded.

CXString BuildLookupBody(const std::vector<CXString>& keys);
