// The CPU limiter: the machine's use from /proc/stat samples, the others' share once the
// process's own ticks are taken out, the pause that grows with the excess over the limit, the
// stat-file readers, and the idle priority of a worker thread and its children.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "engine/cpu_limit.h"
#include "scan_fixture.h"

namespace {
CPU_OCCUPY Sample(unsigned long long user, unsigned long long nice, unsigned long long system, unsigned long long idle,
                  unsigned long long iowait) {
    CPU_OCCUPY s{};
    s.user = user;
    s.nice = nice;
    s.system = system;
    s.idle = idle;
    s.lowait = iowait;
    return s;
}

CPU_SAMPLE WithOwn(const CPU_OCCUPY& machine, unsigned long long own) { return CPU_SAMPLE{machine, own}; }
}  // namespace

TEST(CpuLimit, RateOfAnInterval) {
    CSystemUtil::CPU_RATE r = CSystemUtil::RateBetween(Sample(100, 0, 50, 800, 50), Sample(120, 5, 75, 870, 80));
    // 50 busy ticks of 150.
    EXPECT_FLOAT_EQ(r.fUse, 50.0f / 150.0f);
    EXPECT_FLOAT_EQ(r.fIdle, 70.0f / 150.0f);
    CSystemUtil::CPU_RATE none = CSystemUtil::RateBetween(Sample(1, 1, 1, 1, 1), Sample(1, 1, 1, 1, 1));
    EXPECT_EQ(none.fUse, 0.0f);
    // A counter that wrapped between the samples still gives its true difference.
    CSystemUtil::CPU_RATE wrapped = CSystemUtil::RateBetween(Sample(~0ULL - 15, 0, 0, 0, 0), Sample(0x10, 0, 0, 32, 0));
    EXPECT_FLOAT_EQ(wrapped.fUse, 0.5f);
}

TEST(CpuLimit, OthersShareLeavesOutTheProcessItself) {
    struct Case {
        const char* what;
        unsigned long long busy, idle, ownBefore, ownAfter;
        UINT expected;
    };
    // Every case starts from 1000 busy and 1000 idle ticks; the interval has busy + idle ticks.
    const Case cases[] = {
        {"idle machine", 0, 200, 0, 0, 0},
        {"only the scanner busy", 150, 50, 10, 160, 0},
        {"others take the whole machine", 200, 0, 5, 5, 100},
        {"half the machine is others'", 150, 50, 0, 50, 50},
        {"reaped children credit the scanner more than the machine used", 20, 180, 0, 90, 0},
        {"rounded to the nearest percent", 1, 199, 0, 0, 1},
        {"no tick passed", 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CPU_SAMPLE a = WithOwn(Sample(1000, 0, 0, 1000, 0), c.ownBefore);
        CPU_SAMPLE b = WithOwn(Sample(1000 + c.busy, 0, 0, 1000 + c.idle, 0), c.ownAfter);
        EXPECT_EQ(CSystemUtil::OthersPercentBetween(a, b), c.expected) << c.what;
    }
    // nice, system, irq and softirq ticks are busy too; iowait and steal are not.
    CPU_OCCUPY before{}, after{};
    after.nice = 10, after.system = 10, after.irq = 10, after.softirq = 10, after.lowait = 40, after.steal = 20;
    EXPECT_EQ(CSystemUtil::OthersPercentBetween(WithOwn(before, 0), WithOwn(after, 0)), 40u);
}

TEST(CpuLimit, PauseGrowsWithTheExcessOverTheLimit) {
    struct Case {
        UINT others, limit;
        uint64_t workUs, expectedUs;
    };
    const Case cases[] = {
        {0, 30, 10'000, 0},          // idle server
        {30, 30, 10'000, 0},         // at the limit
        {100, 30, 0, 0},             // no work, no pause
        {100, 30, 10'000, 190'000},  // whole machine busy: the minimum duty of 5 %
        {65, 30, 10'000, 9'047},     // half way: duty 52.5 %
        {150, 30, 10'000, 190'000},  // a reading above 100 counts as 100
        {100, 30, 500'000, kMaxHoldBackUs},
        {100, 100, 10'000, 0},       // a limit of 100 never holds back
    };
    for (const Case& c : cases)
        EXPECT_EQ(HoldBackUs(c.others, c.limit, c.workUs), c.expectedUs) << c.others << "% over " << c.limit << "%";
    // Monotonic in the excess.
    uint64_t last = 0;
    for (UINT others = 31; others <= 100; ++others) {
        uint64_t pause = HoldBackUs(others, 30, 10'000);
        EXPECT_GT(pause, last) << others;
        last = pause;
    }
}

TEST(CpuLimit, ReadsTheStatFilesAndToleratesMissingOnes) {
    ScanTempTree t;
    std::string stat = t.write("stat", "cpu  10 2 30 400 5 6 7 8 0 0\ncpu0 1 1 1 1 1 1 1\n");
    CPU_OCCUPY s;
    get_cpuoccupy_from(stat.c_str(), &s);
    EXPECT_STREQ(s.name, "cpu");
    EXPECT_EQ(s.user, 10u);
    EXPECT_EQ(s.system, 30u);
    EXPECT_EQ(s.softirq, 7u);
    EXPECT_EQ(s.steal, 8u);
    get_cpuoccupy_from(t.path("absent").c_str(), &s);
    EXPECT_EQ(s.user, 0u);
    EXPECT_EQ(s.idle, 0u);

    // A command name with spaces and parentheses; utime 11, stime 22, cutime 33, cstime 44.
    std::string self = t.write("self", "4242 (a (b) c) S 1 4242 4242 0 -1 4194560 100 0 0 0 11 22 33 44 20 0 3 0\n");
    EXPECT_EQ(OwnCpuTicksFrom(self.c_str()), 110u);
    EXPECT_EQ(OwnCpuTicksFrom(t.write("short", "1 (x) S 1 2\n").c_str()), 0u);
    EXPECT_EQ(OwnCpuTicksFrom(t.path("absent").c_str()), 0u);
    EXPECT_GT(OwnCpuTicksFrom("/proc/self/stat") + 1, 0u);
}

TEST(CpuLimit, LimitRangeAndThrottleOnlyAboveTheLimit) {
    for (UINT given : {0u, 150u}) {
        CCpuLimitThread limiter;
        ASSERT_TRUE(limiter.Start(given));
        EXPECT_EQ(limiter.GetLimit(), 30u);
        EXPECT_FALSE(limiter.IsBusy());  // nothing measured yet
        limiter.m_bStop = TRUE;
        limiter.Wait();
    }
    CCpuLimitThread limiter;
    limiter.m_nLimitPercent = 30;
    limiter.m_nCurrentPercent = 30;
    EXPECT_FALSE(limiter.IsBusy());
    limiter.m_nCurrentPercent = 31;
    EXPECT_TRUE(limiter.IsBusy());
}

TEST(CpuLimit, IdlePriorityIsTheCallingThreadsAndItsChildrens) {
    int ownNice = getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)));
    int workerNice = 0, workerIoprio = 0, childNice = 0;
    std::thread worker([&] {
        RunAtIdlePriority();
        pid_t tid = pid_t(syscall(SYS_gettid));
        workerNice = getpriority(PRIO_PROCESS, id_t(tid));
        workerIoprio = int(syscall(SYS_ioprio_get, 1, tid));
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        if (child == 0) {
            int n = getpriority(PRIO_PROCESS, 0);
            (void)!write(fds[1], &n, sizeof n);
            _exit(0);
        }
        close(fds[1]);
        EXPECT_EQ(read(fds[0], &childNice, sizeof childNice), ssize_t(sizeof childNice));
        close(fds[0]);
        waitpid(child, nullptr, 0);
    });
    worker.join();
    EXPECT_EQ(workerNice, 19);
    EXPECT_EQ(workerIoprio >> 13, 3);  // the idle class
    EXPECT_EQ(childNice, 19);
    // The rest of the process keeps its priority.
    EXPECT_EQ(getpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid))), ownNice);
}
