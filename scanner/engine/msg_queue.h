// A bounded, blocking, many-producer many-consumer queue of fixed-size byte messages, with a
// quit mark that every consumer reaching it sees (the mark is never consumed).
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "kolt/cfree.h"
#include "kolt/types.h"
#include "kolt/xsemaphore.h"

// PopEx results besides a byte count.
inline constexpr int XMSGQ_POP_QUIT = -3;
inline constexpr int XMSGQ_POP_WAIT_FAILED = -2;

// The ring of one created queue: slots and the read/write counters.
class CMsgQueueHelper {
public:
    CMsgQueueHelper(UINT nMaxBufferCount, UINT nElementSize);
    CMsgQueueHelper(const CMsgQueueHelper&) = delete;
    CMsgQueueHelper& operator=(const CMsgQueueHelper&) = delete;

    BOOL Write(const void* pBuffer, UINT nLength);
    int Read(void* pBuffer, UINT nLength, UINT* pStoredLength);
    BOOL WriteQuit(UINT nTimeoutMs);
    UINT PendingCount() const { return m_nWIdx - m_nRIdx; }
    UINT ElementSize() const { return m_nElementSize; }

private:
    struct SlotHeader {
        UINT bQuit;
        UINT nLength;
    };
    BYTE* Slot(UINT counter) const;

    const UINT m_nElementSize;
    const UINT m_nMaxBufferCount;
    // Changed under m_mutex; atomic only so the unlocked pending count is a clean read.
    std::atomic<UINT> m_nRIdx{0};
    std::atomic<UINT> m_nWIdx{0};
    // calloc: a large ring comes as fresh zero pages that cost memory only once a slot is used.
    std::unique_ptr<BYTE[], CFree<free>> m_pBuffer;
    CXSemCount m_pSemR;
    CXSemCount m_pSemW;
    CXSemMutex m_mutex;
};

class CXMsgQueue {
public:
    CXMsgQueue() = default;
    CXMsgQueue(const CXMsgQueue&) = delete;
    CXMsgQueue& operator=(const CXMsgQueue&) = delete;
    virtual ~CXMsgQueue();

    // FALSE when the queue already exists.
    BOOL Create(UINT nCount, UINT nElementSize);
    void Destroy();
    BOOL IsCreated() const { return m_pHelper != nullptr; }

    // Blocks while the queue is full; FALSE for a message longer than the element size.
    virtual BOOL Push(const void* pBuffer, UINT nLength);
    // Blocks while empty; TRUE when exactly nLength bytes were copied; FALSE at the quit mark.
    virtual BOOL Pop(void* pBuffer, UINT nLength);
    // Bytes copied, XMSGQ_POP_QUIT at the quit mark, XMSGQ_POP_WAIT_FAILED when waiting failed.
    virtual int PopEx(void* pBuffer, UINT nLength);

    // Appends the quit mark behind every pending message (XSEM_WAIT_FOREVER: no time limit).
    BOOL NotifyQuit(UINT nTimeoutMs);
    // Pending messages (quit mark included), read without the lock: for trace output only.
    UINT GetPendingCount() const;

private:
    CMsgQueueHelper* Helper() const;

    CMsgQueueHelper* m_pHelper = nullptr;
};
