// Mutex and semaphore wrappers over POSIX threads and unnamed semaphores.
#include "kolt/xsemaphore.h"

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

// Absolute CLOCK_REALTIME deadline timeOutMs from now, as the timed POSIX waits expect.
timespec DeadlineAfter(UINT timeOutMs) {
    // Because CLOCK_REALTIME is used, setting the wall clock moves the deadline. Example:
    // 900000000 ns plus 1500 ms adds 1 s and 500000000 ns, giving 1400000000 ns, which is
    // normalized to one more second and 400000000 ns.
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += timeOutMs / 1000;
    ts.tv_nsec += static_cast<long>(timeOutMs % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

}  // namespace

CXSemMutex::CXSemMutex() { pthread_mutex_init(&m_mutex, nullptr); }

CXSemMutex::~CXSemMutex() { pthread_mutex_destroy(&m_mutex); }

BOOL CXSemMutex::Take() {
    pthread_mutex_lock(&m_mutex);
    // Set only after the lock is held and cleared before release, so only the holder writes it.
    m_bLocked = TRUE;
    return TRUE;
}

BOOL CXSemMutex::WaitForTake(UINT timeOutMs) {
    if (timeOutMs == XSEM_WAIT_FOREVER) return Take();
    timespec deadline = DeadlineAfter(timeOutMs);
    if (pthread_mutex_timedlock(&m_mutex, &deadline) != 0) return FALSE;
    m_bLocked = TRUE;
    return TRUE;
}

BOOL CXSemMutex::Give() {
    m_bLocked = FALSE;
    return pthread_mutex_unlock(&m_mutex) == 0;
}

CXSemCount::CXSemCount(UINT nCount, SemState /*state*/) {
    // A pshared value of 0 means the semaphore is shared only by the threads of this process;
    // failure aborts the program.
    if (sem_init(&m_sem, 0, nCount) != 0) {
        printf("sem_init failed, errno=%d\n", errno);
        abort();
    }
}

CXSemCount::~CXSemCount() { sem_destroy(&m_sem); }

BOOL CXSemCount::Take() {
    while (sem_wait(&m_sem) != 0) {
        if (errno != EINTR) return FALSE;
    }
    return TRUE;
}

BOOL CXSemCount::WaitForTake(UINT timeOutMs) {
    if (timeOutMs == XSEM_WAIT_FOREVER) return Take();
    timespec deadline = DeadlineAfter(timeOutMs);
    // A retry after a signal reuses the same absolute deadline, so interruptions do not lengthen
    // the total wait.
    while (sem_timedwait(&m_sem, &deadline) != 0) {
        if (errno != EINTR) return FALSE;
    }
    return TRUE;
}

BOOL CXSemCount::Give() { return sem_post(&m_sem) == 0; }

CXCriticalSection::CXCriticalSection(CXSem* pSem) : m_pSem(pSem) {
    assert(pSem);
    // Held from construction until destruction, so the enclosing scope bounds the critical
    // section.
    m_pSem->Take();
}

CXCriticalSection::~CXCriticalSection() { m_pSem->Give(); }
