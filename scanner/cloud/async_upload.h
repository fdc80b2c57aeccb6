// CASyncUpload: a queue of fixed-size report records drained by a pool of sender threads, so
// the scan threads never wait for the network.
#pragma once

#include <vector>

#include "engine/msg_queue.h"
#include "kolt/types.h"
#include "kolt/xthread.h"

class CASyncUpload : public CXMsgQueue {
public:
    struct MSG_INFO {
        UINT nMsgType;
    };

    CASyncUpload();
    // Ends the senders first (a quit mark behind whatever is queued) when WaitForQuit was not called.
    ~CASyncUpload() override;

    // Creates the queue of nMsgCount records of nMsgSize bytes and starts nThreadCount senders
    // (1 MiB stack each). FALSE when the queue cannot be created.
    virtual BOOL Create(UINT nMsgCount, UINT nMsgSize, UINT nThreadCount);
    // The next record (blocking); FALSE at the quit mark.
    virtual BOOL GetMsg(MSG_INFO* pMsg);
    // Sends one record; this class sends nothing.
    virtual BOOL UploadMsg(const MSG_INFO* pMsg);
    // Waits for every sender to end (they end at the quit mark), then deletes them.
    void WaitForQuit();

protected:
    UINT MsgSize() const { return m_nMsgSize; }

private:
    static int SenderLoop(void* pThis);

    CXThreadWaiter* m_pWaiter;
    UINT m_nMsgSize = 0;
    BOOL m_bQuitDone = TRUE;
};
