// The generic reporter: queue plus sender threads.
#include "cloud/async_upload.h"

#include <cstdio>
#include <cstdlib>

CASyncUpload::CASyncUpload() : m_pWaiter(new CXThreadWaiter) {}

CASyncUpload::~CASyncUpload() {
    // m_bQuitDone is FALSE only while started senders have not been waited for, so a pool that
    // never started, or was already collected, is not waited on again.
    if (!m_bQuitDone) {
        NotifyQuit(XSEM_WAIT_FOREVER);
        WaitForQuit();
    }
    delete m_pWaiter;
}

BOOL CASyncUpload::Create(UINT nMsgCount, UINT nMsgSize, UINT nThreadCount) {
    if (!CXMsgQueue::Create(nMsgCount, nMsgSize)) return FALSE;
    m_nMsgSize = nMsgSize;
    for (UINT i = 0; i < nThreadCount; ++i) {
        CXThread* pThread = new (std::nothrow) CXThread;
        if (!pThread) {
            fprintf(stderr, "out of memory for a reporter thread\n");
            abort();
        }
        // A thread that cannot start is dropped and the loop goes on, so Create still returns TRUE
        // with fewer senders, even with none.
        if (!pThread->CreateThread(SenderLoop, this, 1024 * 1024)) {
            delete pThread;
            continue;
        }
        m_pWaiter->Add(pThread);
        m_bQuitDone = FALSE;
    }
    return TRUE;
}

BOOL CASyncUpload::GetMsg(MSG_INFO* pMsg) {
    return Pop(pMsg, m_nMsgSize);
}

BOOL CASyncUpload::UploadMsg(const MSG_INFO* /*pMsg*/) {
    return TRUE;
}

void CASyncUpload::WaitForQuit() {
    m_pWaiter->WaitAll();
    m_pWaiter->DeleteAll();
    m_bQuitDone = TRUE;
}

int CASyncUpload::SenderLoop(void* pThis) {
    auto* self = static_cast<CASyncUpload*>(pThis);
    // The buffer has the full record size given to Create, not sizeof(MSG_INFO), so derived
    // classes can read their larger records through pMsg.
    std::vector<char> record(self->m_nMsgSize);
    auto* pMsg = reinterpret_cast<MSG_INFO*>(record.data());
    while (self->GetMsg(pMsg)) {
        try {
            self->UploadMsg(pMsg);
        } catch (...) {
            // One report that failed in an unexpected way must not end the sender.
        }
    }
    return 0;
}
