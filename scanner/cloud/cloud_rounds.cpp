// Starting and joining the scan run's cloud threads.
#include "cloud/cloud_rounds.h"

#include "cloud/susp_file_upload.h"
#include "engine/registries.h"
#include "kolt/xlog.h"

namespace {

// Count of lookup threads and, separately, of upload threads; StopAll gives each of the two
// semaphores this many times, once per thread of a kind.
constexpr unsigned kCloudThreads = 3;

}  // namespace

void CCloudRounds::JoinAll(std::vector<THREAD>& threads) {
    // Joins in vector order, then empties the vector, so a second join of the same kind finds
    // nothing and returns at once; this is what lets the destructor's StopAll follow explicit
    // joins.
    for (THREAD& t : threads) thread_join(&t);
    threads.clear();
}

bool CCloudRounds::StartLookupsAndUploads(YR_RULES* pRules, BDSCAN_CFG* pCfg) {
    // The parameters live in the object because the threads receive their address and read them
    // after this call returns.
    m_lookupParam.pRuels = pRules;
    m_lookupParam.pCfg = pCfg;
    g_hashuploading = true;
    if (!create_threads(m_lookups, kCloudThreads, susp_hash_upload_thread, &m_lookupParam)) {
        Log("creat upload hash thread failed!");
        return false;
    }
    // Without file uploads m_uploads stays empty and the start still counts as a success.
    if (!pCfg->bUpLoadFile) return true;
    if (!create_threads(m_uploads, kCloudThreads, susp_file_upload_thread, nullptr)) {
        Log("creat upload file thread failed!");
        return false;
    }
    return true;
}

bool CCloudRounds::StartConfirmedHandler() {
    return create_threads(m_confirmed, 1, cfmd_result_handle_thread, nullptr);
}

void CCloudRounds::JoinLookupsUploadsConfirmed() {
    JoinAll(m_lookups);
    JoinAll(m_uploads);
    JoinAll(m_confirmed);
}

bool CCloudRounds::StartSuspiciousHandler(CASyncUploadEx* pReporter) {
    m_suspParam.pObj = pReporter;
    return create_threads(m_suspicious, 1, susp_result_handle_thread, &m_suspParam);
}

void CCloudRounds::JoinSuspiciousHandler() {
    JoinAll(m_suspicious);
}

void CCloudRounds::StopAll() {
    // The release is needed only when lookup or upload threads were started.
    if (!m_lookups.empty() || !m_uploads.empty()) {
        // The flag is cleared before any Give, so every thread released by a semaphore already
        // sees the run as over.
        g_scanrunning = false;
        for (unsigned i = 0; i < kCloudThreads; ++i) {
            sg_semCSuspHash.Give();
            sg_semCSuspFile.Give();
        }
    }
    // Joined only after the wake-ups; the confirmed and suspicious threads are joined whether or
    // not anything was released.
    JoinLookupsUploadsConfirmed();
    JoinSuspiciousHandler();
}
