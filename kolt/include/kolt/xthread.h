// Threads: joinable plain threads (create_thread/thread_join) for the scan's workers, and
// CXThread objects that run detached and are waited for through the object.
#pragma once

#include <pthread.h>

#include <list>
#include <vector>

#include "kolt/types.h"
#include "kolt/xsemaphore.h"

typedef pthread_t THREAD;
typedef void* (*THREAD_ROUTINE)(void*);

// Starts a joinable thread running routine(param); 0 or the system error number.
int create_thread(THREAD* pThread, THREAD_ROUTINE routine, void* param);
// Waits for the thread to end; 0 or the system error number.
int thread_join(THREAD* pThread);
// Starts count joinable threads running routine(param), appending each to threads; false at the
// first that cannot start (those already started stay in threads, to be joined).
bool create_threads(std::vector<THREAD>& threads, unsigned count, THREAD_ROUTINE routine, void* param);

typedef int (*XTHREAD_FUNC)(void*);

class CXThread {
public:
    CXThread();
    CXThread(const CXThread&) = delete;
    CXThread& operator=(const CXThread&) = delete;
    // Destroying an object whose thread still runs is a programming error: it stops the process.
    virtual ~CXThread();

    // Subclasses put their loop here and start it through a static trampoline.
    virtual int Run() { return 0; }

    // Starts func(arg) on a detached thread (stackSize 0 keeps the platform default).
    BOOL CreateThread(XTHREAD_FUNC func, void* arg, UINT stackSize = 0);
    // TRUE at once when finished or never started; else waits up to timeoutMs for the finish.
    BOOL Wait(UINT timeoutMs = XSEM_WAIT_FOREVER);
    BOOL IsRunning();
    // Cancels a running thread; TRUE when it had finished or the cancellation was sent.
    BOOL Terminate(int exitCode);
    int GetExitCode() const { return m_iExitCode; }

    // Up to 1000 ms sleeps that long; above, whole seconds only (the remainder is dropped).
    static void Sleep(UINT ms);
    static void Yeild();
    static UINT GetCurrentThreadId();

private:
    static void* Trampoline(void* self);
    void MarkFinished();

    UINT m_stackSize = 0;
    THREAD m_tHandle = 0;
    CXSemBinary m_semb{CXSem::SemState_Empty};
    CXSemMutex m_lock;
    BOOL m_bIsRunning = FALSE;
    BOOL m_bFinished = FALSE;
    XTHREAD_FUNC m_pFunc = nullptr;
    void* m_pTheadParam = nullptr;
    int m_iExitCode = 0;
};

// A list of threads to wait for together. It owns them only when DeleteAll is called.
class CXThreadWaiter {
public:
    CXThreadWaiter() = default;
    CXThreadWaiter(const CXThreadWaiter&) = delete;
    CXThreadWaiter& operator=(const CXThreadWaiter&) = delete;
    virtual ~CXThreadWaiter() = default;

    void Add(CXThread* pThread);
    CXThreadWaiter& operator<<(CXThread* pThread) { Add(pThread); return *this; }
    // Waits for every thread added so far, in insertion order.
    void WaitAll();
    // Ends every thread that still runs, deletes every thread object and empties the list.
    void DeleteAll();

private:
    std::list<CXThread*> Snapshot();

    std::list<CXThread*> m_threads;
    CXSemMutex m_lock;
};
