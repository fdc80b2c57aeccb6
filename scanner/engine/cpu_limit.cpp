// CPU use of the other processes from /proc/stat and /proc/self/stat deltas, the limiter thread
// that republishes it every second, the deep workers' pause, and their idle priority.
#include "engine/cpu_limit.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

std::atomic<CCpuLimitThread*> sg_pCpuLimit{nullptr};

namespace {
std::atomic<int> g_workersHoldingBack{0};

// Marks the calling worker as holding back for the life of the object.
class CHoldingBack {
public:
    CHoldingBack() { ++g_workersHoldingBack; }
    ~CHoldingBack() { --g_workersHoldingBack; }
    CHoldingBack(const CHoldingBack&) = delete;
    CHoldingBack& operator=(const CHoldingBack&) = delete;
};

// The stat file's fields after the command name, which is in parentheses and may itself hold
// spaces and parentheses: the last ')' ends it.
const char* FieldsAfterCommand(const char* line) {
    const char* close = strrchr(line, ')');
    return close ? close + 1 : nullptr;
}

// Linux I/O priority: class in the top bits of the value; "idle" is class 3.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassShift = 13;
constexpr int kLowestNice = 19;
}  // namespace

void get_cpuoccupy_from(const char* pszStatFile, CPU_OCCUPY* pOccupy) {
    if (!pOccupy) return;
    memset(pOccupy, 0, sizeof(*pOccupy));
    FILE* fp = pszStatFile ? fopen(pszStatFile, "re") : nullptr;
    if (!fp) return;
    char line[512] = {0};
    if (fgets(line, sizeof(line), fp)) {
        CPU_OCCUPY sample;
        memset(&sample, 0, sizeof(sample));
        if (sscanf(line, "%19s %llu %llu %llu %llu %llu %llu %llu %llu", sample.name, &sample.user, &sample.nice,
                   &sample.system, &sample.idle, &sample.lowait, &sample.irq, &sample.softirq, &sample.steal) > 0)
            *pOccupy = sample;
    }
    fclose(fp);
}

void get_cpuoccupy(CPU_OCCUPY* pOccupy) { get_cpuoccupy_from("/proc/stat", pOccupy); }

unsigned long long OwnCpuTicksFrom(const char* pszStatFile) {
    FILE* fp = pszStatFile ? fopen(pszStatFile, "re") : nullptr;
    if (!fp) return 0;
    char line[1024] = {0};
    bool read = fgets(line, sizeof(line), fp) != nullptr;
    fclose(fp);
    const char* fields = read ? FieldsAfterCommand(line) : nullptr;
    if (!fields) return 0;
    // Fields 3 (state) to 13 are skipped; 14 to 17 are utime, stime, cutime and cstime.
    unsigned long long utime = 0, stime = 0;
    long long cutime = 0, cstime = 0;
    if (sscanf(fields, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu %lld %lld", &utime, &stime, &cutime,
               &cstime) != 4)
        return 0;
    return utime + stime + (cutime > 0 ? cutime : 0) + (cstime > 0 ? cstime : 0);
}

CPU_SAMPLE TakeCpuSample() {
    CPU_SAMPLE s;
    get_cpuoccupy(&s.machine);
    s.ownTicks = OwnCpuTicksFrom("/proc/self/stat");
    return s;
}

namespace {
unsigned long long BusyTicks(const CPU_OCCUPY& s) { return s.user + s.nice + s.system + s.irq + s.softirq; }
unsigned long long AllTicks(const CPU_OCCUPY& s) { return BusyTicks(s) + s.idle + s.lowait + s.steal; }
}  // namespace

CSystemUtil::CPU_RATE CSystemUtil::RateBetween(const CPU_OCCUPY& a, const CPU_OCCUPY& b) {
    // Unsigned differences, so a counter that wrapped still gives its true delta.
    unsigned long long user = b.user - a.user, nice = b.nice - a.nice, system = b.system - a.system;
    unsigned long long idle = b.idle - a.idle, lowait = b.lowait - a.lowait, irq = b.irq - a.irq;
    unsigned long long softirq = b.softirq - a.softirq;
    double total = double(user) + nice + system + idle + lowait + irq + softirq;
    CPU_RATE rate{0.0f, 0.0f};
    if (total == 0) return rate;
    rate.fIdle = float(idle / total);
    rate.fUse = float((double(user) + nice + system) / total);
    return rate;
}

UINT CSystemUtil::OthersPercentBetween(const CPU_SAMPLE& a, const CPU_SAMPLE& b) {
    unsigned long long total = AllTicks(b.machine) - AllTicks(a.machine);
    if (total == 0 || total > (1ULL << 62)) return 0;  // no tick, or counters that went back
    unsigned long long busy = BusyTicks(b.machine) - BusyTicks(a.machine);
    unsigned long long own = b.ownTicks >= a.ownTicks ? b.ownTicks - a.ownTicks : 0;
    if (busy > total) busy = total;
    if (own >= busy) return 0;
    return UINT((200 * (busy - own) + total) / (2 * total));
}

CSystemUtil::CPU_RATE CSystemUtil::GetCpuRate(UINT nTimeOutMs) {
    CPU_OCCUPY first, second;
    get_cpuoccupy(&first);
    usleep(useconds_t(nTimeOutMs) * 1000);
    get_cpuoccupy(&second);
    return RateBetween(first, second);
}

uint64_t HoldBackUs(UINT othersPercent, UINT limitPercent, uint64_t workUs) {
    if (othersPercent <= limitPercent || limitPercent >= 100 || workUs == 0) return 0;
    if (othersPercent > 100) othersPercent = 100;
    // Duty in percent of time: 100 just above the limit, kMinDutyPercent at a full machine.
    double excess = double(othersPercent - limitPercent) / double(100 - limitPercent);
    double duty = 100.0 - (100.0 - kMinDutyPercent) * excess;
    double pause = double(workUs) * (100.0 - duty) / duty;
    return pause >= double(kMaxHoldBackUs) ? kMaxHoldBackUs : uint64_t(pause);
}

void HoldBackAfterWork(uint64_t workUs) {
    CCpuLimitThread* limiter = sg_pCpuLimit.load();
    if (!limiter) return;
    uint64_t pauseUs = HoldBackUs(limiter->GetCurrent(), limiter->GetLimit(), workUs);
    if (pauseUs == 0) return;
    CHoldingBack mark;
    // In slices, so the end of the scan (the limiter gone) cuts a long pause short.
    constexpr uint64_t kSliceUs = 100'000;
    while (pauseUs > 0 && sg_pCpuLimit.load() == limiter && !limiter->m_bStop) {
        uint64_t slice = pauseUs < kSliceUs ? pauseUs : kSliceUs;
        usleep(useconds_t(slice));
        pauseUs -= slice;
    }
}

bool IsHoldingBack() { return g_workersHoldingBack.load() > 0; }

bool RunAtIdlePriority() {
    pid_t tid = pid_t(syscall(SYS_gettid));
    // Per thread: Linux applies both to the thread named, and children inherit them.
    bool niced = setpriority(PRIO_PROCESS, id_t(tid), kLowestNice) == 0;
    bool idleIo = syscall(SYS_ioprio_set, kIoprioWhoProcess, tid, kIoprioClassIdle << kIoprioClassShift) == 0;
    return niced && idleIo;
}

BOOL CCpuLimitThread::Start(UINT nLimitPercent) {
    m_nLimitPercent = (nLimitPercent < 1 || nLimitPercent > 100) ? 30 : nLimitPercent;
    m_bStop = FALSE;
    return CreateThread(&CCpuLimitThread::Loop, this);
}

int CCpuLimitThread::Loop(void* self) { return static_cast<CCpuLimitThread*>(self)->Run(); }

int CCpuLimitThread::Run() {
    // The one-second interval is slept in slices so that the end of a scan never waits a
    // whole measurement for the limiter to notice m_bStop.
    constexpr int kSlices = 20;
    CPU_SAMPLE first = TakeCpuSample();
    while (!m_bStop) {
        for (int i = 0; i < kSlices && !m_bStop; ++i) usleep(1000 * 1000 / kSlices);
        if (m_bStop) break;
        CPU_SAMPLE second = TakeCpuSample();
        m_nCurrentPercent = CSystemUtil::OthersPercentBetween(first, second);
        first = second;
    }
    return 0;
}
