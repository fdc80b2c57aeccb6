// Threads and semaphores: CXThread lifecycle, the waiter, counting semaphores, Sleep rounding.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "kolt/xthread.h"

namespace {

using Clock = std::chrono::steady_clock;

double TimeOf(void (*fn)()) {
    auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs until its gate semaphore is given, then returns 7.
int WaitForGate(void* gate) {
    static_cast<CXSem*>(gate)->Take();
    return 7;
}

}  // namespace

TEST(CXThread, SleepDropsTheRemainderAboveOneSecond) {
    // Sleep(0) returns at once. 1500 ms lasts about as long as 1000 ms, since both fall in the
    // 0.99 to 1.4 s window.
    EXPECT_LT(TimeOf([] { CXThread::Sleep(0); }), 0.05);
    double oneAndHalf = TimeOf([] { CXThread::Sleep(1500); });
    EXPECT_GE(oneAndHalf, 0.99);
    EXPECT_LT(oneAndHalf, 1.4);
    double one = TimeOf([] { CXThread::Sleep(1000); });
    EXPECT_GE(one, 0.99);
    EXPECT_LT(one, 1.4);
}

TEST(CXThread, RunsWaitsAndRefusesASecondStart) {
    CXSemBinary gate;
    CXThread thread;
    // Waiting on a never-started thread succeeds immediately.
    EXPECT_TRUE(thread.Wait(0));  // never started
    ASSERT_TRUE(thread.CreateThread(WaitForGate, &gate));
    EXPECT_TRUE(thread.IsRunning());

    testing::internal::CaptureStdout();
    // A second start while the first is running is refused with a message on stdout.
    EXPECT_FALSE(thread.CreateThread(WaitForGate, &gate));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Thread already created..\n");

    EXPECT_FALSE(thread.Wait(50));  // still blocked on the gate
    gate.Give();
    EXPECT_TRUE(thread.Wait());
    EXPECT_FALSE(thread.IsRunning());
    // The exit code is the value WaitForGate returned.
    EXPECT_EQ(thread.GetExitCode(), 7);
    EXPECT_TRUE(thread.Wait(0));  // a second wait on a finished thread

    // A finished object can be started again.
    gate.Give();
    ASSERT_TRUE(thread.CreateThread(WaitForGate, &gate));
    EXPECT_TRUE(thread.Wait());
}

TEST(CXThreadDeathTest, DestroyingARunningThreadStopsTheProcess) {
    // The threadsafe style re-runs the test in a fresh process, so the thread the statement
    // creates is in a process of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CXSemBinary gate;
            CXThread thread;
            thread.CreateThread(WaitForGate, &gate);
        },
        "");
}

TEST(CXThreadWaiter, WaitsForEveryThreadAndDeletesThem) {
    CXThreadWaiter empty;
    empty.WaitAll();  // returns at once

    // The count starts at 0, so all three threads block until the three Gives below release one
    // each.
    CXSemCount gate(0);
    CXThreadWaiter waiter;
    for (int i = 0; i < 3; ++i) {
        auto* t = new CXThread();
        // The third argument sets a 256 KiB stack for each thread.
        ASSERT_TRUE(t->CreateThread(WaitForGate, &gate, 256 * 1024));
        waiter << t;
    }
    for (int i = 0; i < 3; ++i) gate.Give();
    waiter.WaitAll();
    waiter.DeleteAll();
    // After DeleteAll the waiter holds no threads, so this wait returns at once.
    waiter.WaitAll();
}

TEST(CXSemCount, InitialCountLetsThatManyTakesThrough) {
    CXSemCount sem(3, CXSem::SemState_Empty);
    // The initial count of 3 allows three zero-wait takes even though SemState_Empty is passed.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(sem.WaitForTake(0));
    EXPECT_FALSE(sem.WaitForTake(20));
    sem.Give();
    EXPECT_TRUE(sem.Take());

    CXSemBinary full(CXSem::SemState_Full), empty(CXSem::SemState_Empty);
    // A full binary semaphore allows one take, and a second take fails.
    EXPECT_TRUE(full.WaitForTake(0));
    EXPECT_FALSE(full.WaitForTake(0));
    EXPECT_FALSE(empty.WaitForTake(0));
}

TEST(CXCriticalSection, SerialisesAndReleasesOnScopeExit) {
    CXSemMutex mutex;
    long counter = 0;
    std::vector<THREAD> threads(4);
    struct Arg {
        CXSemMutex* m;
        long* c;
    } arg{&mutex, &counter};
    auto body = [](void* p) -> void* {
        auto* a = static_cast<Arg*>(p);
        // Four threads each add 20000 under the lock, so the total is 80000 only if no increment
        // was lost.
        for (int i = 0; i < 20000; ++i) {
            CXCriticalSection lock(a->m);
            ++*a->c;
        }
        return nullptr;
    };
    for (auto& t : threads) ASSERT_EQ(create_thread(&t, body, &arg), 0);
    for (auto& t : threads) EXPECT_EQ(thread_join(&t), 0);
    EXPECT_EQ(counter, 80000);
    // A zero-wait take succeeds only if every CXCriticalSection released the mutex on leaving
    // scope; Give returns it.
    EXPECT_TRUE(mutex.WaitForTake(0));  // every lock was given back
    mutex.Give();
}
