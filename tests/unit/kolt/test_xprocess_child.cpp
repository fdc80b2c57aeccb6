// Process-wide child handling: ended children are reaped, and the watchdog ends the program
// once the process that started it has gone.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "kolt/xprocess.h"

namespace {

// In a process of its own: after CXProcess::Init an ended child is collected by the handler.
[[noreturn]] void ReapedWithoutWaiting() {
    CXProcess::Init();
    pid_t child = fork();
    if (child == 0) _exit(3);
    for (int i = 0; i < 100; ++i) {
        usleep(20000);
        if (waitpid(child, nullptr, WNOHANG) < 0 && errno == ECHILD) _exit(0);
    }
    _exit(1);  // still a zombie: nobody reaped it
}

}  // namespace

TEST(CXProcessDeathTest, SigchldHandlerReapsEndedChildren) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ReapedWithoutWaiting(), testing::ExitedWithCode(0), "");
}

TEST(CXProcess, WatchdogEndsTheProgramWhenItsParentGoes) {
    // As subreaper this test inherits the orphan, so it can collect its exit status.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int toTest[2], ready[2];
    ASSERT_EQ(pipe(toTest), 0);
    ASSERT_EQ(pipe(ready), 0);

    pid_t parent = fork();
    if (parent == 0) {
        pid_t program = fork();
        if (program == 0) {
            CXProcess::InitProcessAttached();
            ssize_t ignored = write(ready[1], "r", 1);
            (void)ignored;
            sleep(20);
            _exit(0);  // the watchdog did not act
        }
        char c;
        ssize_t n = read(ready[0], &c, 1);
        ssize_t w = write(toTest[1], &program, sizeof program);
        (void)n;
        (void)w;
        _exit(0);  // the starting process goes away
    }
    pid_t program = 0;
    ASSERT_EQ(read(toTest[0], &program, sizeof program), static_cast<ssize_t>(sizeof program));
    waitpid(parent, nullptr, 0);
    auto start = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    for (int fd : {toTest[0], toTest[1], ready[0], ready[1]}) close(fd);

    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 255);
    EXPECT_LT(took, 3.5);
}
