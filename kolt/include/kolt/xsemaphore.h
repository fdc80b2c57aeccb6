// Mutexes and counting semaphores with one common interface, and the scoped lock that holds
// any of them for the length of a block.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "kolt/types.h"

// Passed to WaitForTake: wait without a time limit.
inline constexpr UINT XSEM_WAIT_FOREVER = 0xFFFFFFFFu;

class CXSem {
public:
    enum SemState { SemState_Empty = 0, SemState_Full = 1 };

    CXSem() = default;
    CXSem(const CXSem&) = delete;
    CXSem& operator=(const CXSem&) = delete;
    virtual ~CXSem() = default;

    // Blocks until obtained; TRUE on success.
    virtual BOOL Take() = 0;
    // Timed take; XSEM_WAIT_FOREVER waits without limit. TRUE when obtained in time.
    virtual BOOL WaitForTake(UINT timeOutMs) = 0;
    // Releases (mutex) or posts (semaphore).
    virtual BOOL Give() = 0;
};

// Non-recursive process-local mutex. A thread never takes the same one twice.
class CXSemMutex : public CXSem {
public:
    CXSemMutex();
    ~CXSemMutex() override;
    BOOL Take() override;
    BOOL WaitForTake(UINT timeOutMs) override;
    BOOL Give() override;

private:
    pthread_mutex_t m_mutex;
    BOOL m_bLocked = FALSE;
};

// Process-local counting semaphore; the initial count is the given count (the state is
// accepted for compatibility and has no effect).
class CXSemCount : public CXSem {
public:
    explicit CXSemCount(UINT nCount = 0, SemState state = SemState_Empty);
    ~CXSemCount() override;
    BOOL Take() override;
    BOOL WaitForTake(UINT timeOutMs) override;
    BOOL Give() override;

protected:
    sem_t m_sem;
};

// Semaphore that starts at 1 when constructed full, else at 0.
class CXSemBinary : public CXSemCount {
public:
    explicit CXSemBinary(SemState state = SemState_Empty) : CXSemCount(state == SemState_Full ? 1 : 0) {}
};

// Holds a semaphore for the lifetime of the object, so every exit of a block releases it.
class CXCriticalSection {
public:
    explicit CXCriticalSection(CXSem* pSem);
    explicit CXCriticalSection(CXSem& sem) : CXCriticalSection(&sem) {}
    ~CXCriticalSection();
    CXCriticalSection(const CXCriticalSection&) = delete;
    CXCriticalSection& operator=(const CXCriticalSection&) = delete;

private:
    CXSem* m_pSem;
};
