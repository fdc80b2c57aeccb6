// The byte-message ring and the blocking queue over it. The two counting semaphores carry
// all waiting; the mutex is held only while a slot and the counters change.
#include "engine/msg_queue.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Each slot is a SlotHeader followed by nElementSize bytes. m_pSemW starts at the slot count (free
// slots) and m_pSemR at zero (filled slots), so writers block only once every slot holds a
// message. A failed calloc ends the process instead of leaving a queue without a ring.
CMsgQueueHelper::CMsgQueueHelper(UINT nMaxBufferCount, UINT nElementSize)
    : m_nElementSize(nElementSize),
      m_nMaxBufferCount(nMaxBufferCount),
      m_pBuffer(static_cast<BYTE*>(calloc(nMaxBufferCount, sizeof(SlotHeader) + nElementSize))),
      m_pSemR(0),
      m_pSemW(nMaxBufferCount) {
    if (!m_pBuffer) {
        fprintf(stderr, "assertion failed: m_pBuffer\n");
        abort();
    }
}

// The counters only grow, and the modulo maps one onto its slot: with 8 slots, counter 10 is slot
// 2.
BYTE* CMsgQueueHelper::Slot(UINT counter) const {
    size_t stride = sizeof(SlotHeader) + m_nElementSize;
    return m_pBuffer.get() + static_cast<size_t>(counter % m_nMaxBufferCount) * stride;
}

// A message that is too long is refused before a free slot is taken, so none is lost. Taking
// m_pSemW first reserves the slot at m_nWIdx before the lock is held. Giving m_pSemR only after
// the copy means a reader never sees a half-written slot.
BOOL CMsgQueueHelper::Write(const void* pBuffer, UINT nLength) {
    if (nLength > m_nElementSize) return FALSE;
    if (!m_pSemW.Take()) return FALSE;
    {
        CXCriticalSection lock(m_mutex);
        BYTE* slot = Slot(m_nWIdx);
        SlotHeader header{0, nLength};
        memcpy(slot, &header, sizeof header);
        if (nLength) memcpy(slot + sizeof header, pBuffer, nLength);
        m_nWIdx = m_nWIdx + 1;
    }
    m_pSemR.Give();
    return TRUE;
}

// Returns the bytes copied, cut to nLength, and reports the stored length separately: a stored 100
// bytes popped into 40 copies 40 and sets *pStoredLength to 100.
int CMsgQueueHelper::Read(void* pBuffer, UINT nLength, UINT* pStoredLength) {
    if (!m_pSemR.Take()) return XMSGQ_POP_WAIT_FAILED;
    UINT copied;
    {
        CXCriticalSection lock(m_mutex);
        BYTE* slot = Slot(m_nRIdx);
        SlotHeader header;
        memcpy(&header, slot, sizeof header);
        // m_pSemR is given back and m_nRIdx is left unchanged, so the mark stays readable. m_pSemW
        // is not given, so the mark's slot stays taken.
        if (header.bQuit) {
            // Leave the mark in place and let the next reader find it too.
            m_pSemR.Give();
            return XMSGQ_POP_QUIT;
        }
        copied = nLength < header.nLength ? nLength : header.nLength;
        if (copied) memcpy(pBuffer, slot + sizeof header, copied);
        *pStoredLength = header.nLength;
        m_nRIdx = m_nRIdx + 1;
    }
    m_pSemW.Give();
    return static_cast<int>(copied);
}

BOOL CMsgQueueHelper::WriteQuit(UINT nTimeoutMs) {
    if (!m_pSemW.WaitForTake(nTimeoutMs)) return FALSE;
    {
        CXCriticalSection lock(m_mutex);
        // If the counters show every slot filled, the free slot just taken is given back and the
        // call fails rather than overwrite an unread slot.
        if (m_nWIdx - m_nRIdx >= m_nMaxBufferCount) {
            m_pSemW.Give();
            return FALSE;
        }
        BYTE* slot = Slot(m_nWIdx);
        SlotHeader header{1, 0};
        memcpy(slot, &header, sizeof header);
        m_nWIdx = m_nWIdx + 1;
    }
    m_pSemR.Give();
    return TRUE;
}

CXMsgQueue::~CXMsgQueue() { Destroy(); }

CMsgQueueHelper* CXMsgQueue::Helper() const {
    assert(m_pHelper && "queue used before Create");
    return m_pHelper;
}

BOOL CXMsgQueue::Create(UINT nCount, UINT nElementSize) {
    // A zero count would make Slot divide by zero.
    if (m_pHelper || nCount == 0) return FALSE;
    m_pHelper = new (std::nothrow) CMsgQueueHelper(nCount, nElementSize);
    return m_pHelper != nullptr;
}

void CXMsgQueue::Destroy() {
    delete m_pHelper;
    m_pHelper = nullptr;
}

BOOL CXMsgQueue::Push(const void* pBuffer, UINT nLength) {
    assert(pBuffer || nLength == 0);
    return Helper()->Write(pBuffer, nLength);
}

BOOL CXMsgQueue::Pop(void* pBuffer, UINT nLength) {
    assert(pBuffer || nLength == 0);
    UINT stored = 0;
    int n = Helper()->Read(pBuffer, nLength, &stored);
    // TRUE needs a full copy of nLength bytes from a message at least that long: stored 20 into 16
    // gives TRUE, stored 10 into 16 gives FALSE, and so does the quit mark's negative result.
    return n >= 0 && static_cast<UINT>(n) == nLength && stored >= nLength;
}

int CXMsgQueue::PopEx(void* pBuffer, UINT nLength) {
    assert(pBuffer || nLength == 0);
    UINT stored = 0;
    return Helper()->Read(pBuffer, nLength, &stored);
}

BOOL CXMsgQueue::NotifyQuit(UINT nTimeoutMs) { return Helper()->WriteQuit(nTimeoutMs); }

UINT CXMsgQueue::GetPendingCount() const { return Helper()->PendingCount(); }
