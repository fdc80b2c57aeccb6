// The CPU limiter: a background thread that measures, once a second, how much of the machine's
// CPU the other processes use (the kernel's machine-wide counters minus this process's own), so
// the deep pass backs off while the server itself is busy and never because of its own load.
// The deep workers also run at the lowest CPU and I/O priority (RunAtIdlePriority).
#pragma once

#include <atomic>
#include <cstdint>

#include "kolt/types.h"
#include "kolt/xthread.h"

// One sample of the aggregate "cpu" line of /proc/stat, in clock ticks.
struct CPU_OCCUPY {
    char name[20];
    unsigned long long user;
    unsigned long long nice;
    unsigned long long system;
    unsigned long long idle;
    unsigned long long lowait;
    unsigned long long irq;
    unsigned long long softirq;
    unsigned long long steal;
};

// Clears the record and fills it from the first line of /proc/stat (left zero when unreadable).
void get_cpuoccupy(CPU_OCCUPY* pOccupy);
// Same from another file, for tests.
void get_cpuoccupy_from(const char* pszStatFile, CPU_OCCUPY* pOccupy);

// The clock ticks this process and its reaped children have used (user and system), read from a
// /proc/<pid>/stat file; 0 when unreadable.
unsigned long long OwnCpuTicksFrom(const char* pszStatFile);

// The machine's counters and the process's own, taken together.
struct CPU_SAMPLE {
    CPU_OCCUPY machine;
    unsigned long long ownTicks;
};
CPU_SAMPLE TakeCpuSample();

class CSystemUtil {
public:
    struct CPU_RATE {
        float fUse;   // user + nice + system share of the interval
        float fIdle;  // idle share of the interval
    };

    virtual ~CSystemUtil() = default;
    // Two samples nTimeOutMs apart.
    CPU_RATE GetCpuRate(UINT nTimeOutMs);
    // The rate of the interval between two samples (both 0 when no tick passed).
    static CPU_RATE RateBetween(const CPU_OCCUPY& first, const CPU_OCCUPY& second);
    // The share of the whole machine (0..100, rounded) that everything but this process used
    // between two samples. The process's children count as its own once reaped, so a short
    // interval may credit it with more than the machine used: that reads as 0, never below.
    static UINT OthersPercentBetween(const CPU_SAMPLE& first, const CPU_SAMPLE& second);
};

// How long a deep worker holds back after a piece of work that took workUs microseconds, while
// the others use othersPercent of the machine against a limit of limitPercent. At or below the
// limit: no pause. Above it the worker's duty cycle falls linearly with the excess, from all of
// the time just above the limit to kMinDutyPercent when the others take the whole machine; the
// pause is what keeps the worker to that duty, at most kMaxHoldBackUs.
inline constexpr UINT kMinDutyPercent = 5;
inline constexpr uint64_t kMaxHoldBackUs = 2'000'000;
uint64_t HoldBackUs(UINT othersPercent, UINT limitPercent, uint64_t workUs);

class CCpuLimitThread : public CXThread {
public:
    ~CCpuLimitThread() override = default;

    // A limit outside 1..100 becomes 30.
    BOOL Start(UINT nLimitPercent);
    int Run() override;

    // TRUE when the others' last measured use is above the limit (equality does not throttle).
    BOOL IsBusy() const { return m_nCurrentPercent.load() > m_nLimitPercent.load(); }
    UINT GetLimit() const { return m_nLimitPercent.load(); }
    // The others' share of the machine in the last interval.
    UINT GetCurrent() const { return m_nCurrentPercent.load(); }

    std::atomic<UINT> m_nLimitPercent{30};
    std::atomic<UINT> m_nCurrentPercent{0};
    std::atomic<BOOL> m_bStop{FALSE};

private:
    static int Loop(void* self);
};

// Published by the scan run while it lives; read by the deep-scan workers.
extern std::atomic<CCpuLimitThread*> sg_pCpuLimit;

// Holds the calling worker back for as long as HoldBackUs asks, given the published limiter's
// last measurement; nothing without a limiter. The progress line shows while any worker is
// holding back (IsHoldingBack).
void HoldBackAfterWork(uint64_t workUs);
bool IsHoldingBack();

// The calling thread, and every process it starts later, at the lowest CPU priority (nice 19)
// and in the idle I/O class, so the server's own work always goes first. False when the kernel
// refused either (the scan goes on at the priority it has).
bool RunAtIdlePriority();
