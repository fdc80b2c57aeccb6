// Joinable threads, the detached CXThread and the thread waiter.
#include "kolt/xthread.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

int create_thread(THREAD* pThread, THREAD_ROUTINE routine, void* param) {
    assert(pThread && routine);
    return pthread_create(pThread, nullptr, routine, param);
}

int thread_join(THREAD* pThread) {
    assert(pThread);
    return pthread_join(*pThread, nullptr);
}

// Stops at the first failed creation; threads started before it stay in the vector so the caller
// can still join them.
bool create_threads(std::vector<THREAD>& threads, unsigned count, THREAD_ROUTINE routine, void* param) {
    for (unsigned i = 0; i < count; ++i) {
        THREAD t;
        if (create_thread(&t, routine, param) != 0) return false;
        threads.push_back(t);
    }
    return true;
}

CXThread::CXThread() = default;

// Destroying a running CXThread aborts the process, so Wait or DeleteAll must let it end first.
CXThread::~CXThread() {
    BOOL running;
    {
        // Taking the lock also waits for a finishing thread to let go of this object.
        CXCriticalSection lock(m_lock);
        running = m_bIsRunning;
    }
    if (running) {
        printf("CXThread detroy while thread is still running. CXThread recommand you call CXThread::Wait before quit...\n");
        fflush(stdout);
        abort();
    }
}

void CXThread::MarkFinished() {
    // The semaphore is given under the lock: once the lock is free, the thread no longer
    // touches this object, so a waiter may delete it.
    CXCriticalSection lock(m_lock);
    m_bIsRunning = FALSE;
    m_bFinished = TRUE;
    m_semb.Give();
}

void* CXThread::Trampoline(void* self) {
    auto* thread = static_cast<CXThread*>(self);
    struct Guard {
        CXThread* t;
        // The guard marks the object finished even when the routine's stack is unwound instead of
        // returning, as under cancellation, so Wait does not hang.
        ~Guard() { t->MarkFinished(); }
    } guard{thread};
    int code = thread->m_pFunc(thread->m_pTheadParam);
    // The exit code is stored only on a normal return; after Terminate the code given there
    // remains.
    thread->m_iExitCode = code;
    return nullptr;
}

BOOL CXThread::CreateThread(XTHREAD_FUNC func, void* arg, UINT stackSize) {
    assert(func);
    // The lock is held across pthread_create, so the new thread's MarkFinished cannot run before
    // this method has set every field.
    CXCriticalSection lock(m_lock);
    if (m_bIsRunning) {
        printf("Thread already created..\n");
        return FALSE;
    }
    m_pFunc = func;
    m_pTheadParam = arg;
    m_stackSize = stackSize;
    m_bIsRunning = TRUE;
    m_bFinished = FALSE;
    // Forget the finish signal of an earlier run of this object.
    while (m_semb.WaitForTake(0)) {
    }

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Detached threads are never joined; their end is seen only through the semaphore given in
    // MarkFinished.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (stackSize) pthread_attr_setstacksize(&attr, stackSize);
    int rc = pthread_create(&m_tHandle, &attr, &CXThread::Trampoline, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // On failure the fields are reset so the object can be used for another CreateThread.
        m_pFunc = nullptr;
        m_pTheadParam = nullptr;
        m_bIsRunning = FALSE;
        m_bFinished = FALSE;
        m_tHandle = 0;
        return FALSE;
    }
    return TRUE;
}

BOOL CXThread::Wait(UINT timeoutMs) {
    {
        CXCriticalSection lock(m_lock);
        // A thread never started or already finished counts as done at once.
        if (!m_bIsRunning) return TRUE;
    }
    // FALSE when timeoutMs passes with the thread still running.
    if (!m_semb.WaitForTake(timeoutMs)) return FALSE;
    // Leave the signal for the next waiter of the same finish.
    m_semb.Give();
    return TRUE;
}

BOOL CXThread::IsRunning() {
    CXCriticalSection lock(m_lock);
    return m_bIsRunning;
}

BOOL CXThread::Terminate(int exitCode) {
    CXCriticalSection lock(m_lock);
    if (!m_bIsRunning) return TRUE;
    m_iExitCode = exitCode;
    // Cancellation is only a request; the thread stays running until it reaches a cancellation
    // point and the guard in Trampoline marks it finished.
    return pthread_cancel(m_tHandle) == 0;
}

void CXThread::Sleep(UINT ms) {
    if (ms > 1000) {
        ::sleep(ms / 1000);
        return;
    }
    // For up to 1000 ms, e.g. 250 gives 0 s and 250000000 ns; nanosleep writes the remaining time
    // back into ts, so an interrupted sleep resumes with what is left.
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void CXThread::Yeild() {
    if (sched_yield() != 0) printf("yield failed, errno = %d\n", errno);
}

// The kernel thread id, not the pthread_t handle kept in m_tHandle.
UINT CXThread::GetCurrentThreadId() { return static_cast<UINT>(syscall(SYS_gettid)); }

void CXThreadWaiter::Add(CXThread* pThread) {
    assert(pThread);
    CXCriticalSection lock(m_lock);
    m_threads.push_back(pThread);
}

std::list<CXThread*> CXThreadWaiter::Snapshot() {
    CXCriticalSection lock(m_lock);
    // Returns a copy so the waits and deletes below run without holding m_lock, and Add from
    // another thread is not blocked by them.
    return m_threads;
}

void CXThreadWaiter::WaitAll() {
    for (CXThread* t : Snapshot()) t->Wait(XSEM_WAIT_FOREVER);
}

void CXThreadWaiter::DeleteAll() {
    for (CXThread* t : Snapshot()) {
        // The destructor aborts on a running thread, so it is cancelled and waited for before
        // delete.
        if (t->IsRunning()) {
            t->Terminate(0);
            t->Wait(XSEM_WAIT_FOREVER);
        }
        delete t;
    }
    CXCriticalSection lock(m_lock);
    m_threads.clear();
}
