// The cloud threads of one scan run, started and joined in the run's order: three lookup
// threads and (when uploads are on) three upload threads beside the fast pass, the confirmed-
// result thread after it, the suspicious-result thread beside the deep pass. Whatever is still
// running when the object goes away is ended and joined first.
#pragma once

#include <yara.h>

#include <vector>

#include "app/scan_config.h"
#include "cloud/result_handlers.h"
#include "cloud/susp_hash_lookup.h"
#include "kolt/xthread.h"

class CASyncUploadEx;

class CCloudRounds {
public:
    CCloudRounds() = default;
    CCloudRounds(const CCloudRounds&) = delete;
    CCloudRounds& operator=(const CCloudRounds&) = delete;
    ~CCloudRounds() { StopAll(); }

    // Lookup threads, then upload threads when pCfg->bUpLoadFile; false (with the trace of the
    // kind that failed) when a thread cannot be started.
    bool StartLookupsAndUploads(YR_RULES* pRules, BDSCAN_CFG* pCfg);
    bool StartConfirmedHandler();
    // Lookups, uploads, then the confirmed-result thread (after the scan run ended their rounds).
    void JoinLookupsUploadsConfirmed();
    bool StartSuspiciousHandler(CASyncUploadEx* pReporter);
    void JoinSuspiciousHandler();
    // Ends the rounds (as the scan run does after the fast pass) and joins every thread left.
    void StopAll();

private:
    static void JoinAll(std::vector<THREAD>& threads);

    SUSP_THREAD_PARAMS m_lookupParam{};
    SUSPRESUT_HANDLE_PARAM m_suspParam{};
    std::vector<THREAD> m_lookups, m_uploads, m_confirmed, m_suspicious;
};
