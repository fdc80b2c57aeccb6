// RunShell2 / RunShell3: output capture, time limits, and that no started process survives.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "kolt/xprocess.h"
#include "kolt/xsocket.h"
#include "support/test_tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a CXStringList holding the arguments in the given order.
CXStringList Args(std::initializer_list<const char*> items) {
    CXStringList list;
    for (const char* s : items) list.AddTail(s);
    return list;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A process that is gone or a zombie (killed, waiting for its new parent to collect it).
bool ProcessGone(pid_t pid) {
    // Polls about 2 s (40 × 50 ms). The pid counts as gone once its stat file cannot be read or
    // its state is 'Z'.
    for (int i = 0; i < 40; ++i) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        // The state letter sits two characters after the last ')', and rfind is used because the
        // command name inside the parentheses may itself contain ')'.
        size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

pid_t ReadPid(const std::string& path) {
    // Gives the shell up to 1 s (40 × 25 ms) to write its pid. It returns 0 on timeout, which the
    // callers' ASSERT_GT catches.
    for (int i = 0; i < 40; ++i) {
        std::ifstream in(path);
        long pid = 0;
        if (in >> pid && pid > 0) return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
}

}  // namespace

TEST(RunShell2, ReturnsTheLineAProgramPrints) {
    // Output is appended to what the string already holds, so "kept:" stays in front.
    CXString out("kept:");
    EXPECT_TRUE(RunShell2("echo", Args({"hello", "world"}), out, 2000));
    EXPECT_EQ(out, "kept:hello world\n");
}

TEST(RunShell2, SilentProgramFailsAfterAboutTheLimitAndIsKilled) {
    TempDir dir;
    std::string pidFile = dir.path() + "/pid";
    // The shell starts a grandchild in the same process group and records its pid.
    CXString script;
    script.Fmt("sleep 30 & echo $! > %s; wait", pidFile.c_str());
    CXString out;
    auto start = Clock::now();
    // The 400 ms limit passes with no line read, so the call fails. Elapsed time of at least 0.35
    // s shows it waited close to the limit.
    EXPECT_FALSE(RunShell2("sh", Args({"-c", script.c_str()}), out, 400));
    double took = SecondsSince(start);
    EXPECT_GE(took, 0.35);
    EXPECT_LT(took, 3.0);
    EXPECT_EQ(out, "");
    pid_t grandchild = ReadPid(pidFile);
    ASSERT_GT(grandchild, 0);
    // The background sleep was killed along with the shell, so the whole process group is ended,
    // not just the direct child.
    EXPECT_TRUE(ProcessGone(grandchild));
}

TEST(RunShell2, StandardErrorIsNotCollected) {
    CXString out;
    // Only stderr is written, and sleep 5 outlasts the 300 ms limit, so nothing is captured and
    // the call fails.
    EXPECT_FALSE(RunShell2("sh", Args({"-c", "echo oops >&2; sleep 5"}), out, 300));
    EXPECT_EQ(out, "");
}

TEST(RunShell2, TotalLimitEndsAProgramThatKeepsItsOutputOpen) {
    TempDir dir;
    std::string pidFile = dir.path() + "/pid";
    CXString script;
    script.Fmt("echo $$ > %s; echo first; exec sleep 30", pidFile.c_str());
    CXString out;
    auto start = Clock::now();
    // A line arrives within 200 ms, so the call succeeds. The exec'd sleep keeps stdout open, and
    // the run ends only at the 1000 ms total limit, hence took ≥ 0.9.
    EXPECT_TRUE(RunShell2("sh", Args({"-c", script.c_str()}), out, 200, 1000));
    double took = SecondsSince(start);
    EXPECT_EQ(out, "first\n");
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 4.0);
    pid_t child = ReadPid(pidFile);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ProcessGone(child));
}

TEST(RunShell2, OutputIsCutAtZeroBytes) {
    CXString out;
    // printf writes 'a','b',NUL,'c','d'; the captured text stops at the NUL.
    EXPECT_TRUE(RunShell2("printf", Args({"ab\\000cd"}), out, 2000));
    EXPECT_EQ(out, "ab");
}

TEST(RunShell2, MissingProgramFails) {
    CXString out;
    EXPECT_FALSE(RunShell2("/nonexistent/program-xyz", Args({}), out, 500));
    EXPECT_EQ(out, "");
}

TEST(RunShell3, CollectsStandardErrorAndPassesArgumentsUnchanged) {
    CXString out;
    EXPECT_TRUE(RunShell3("sh", Args({"-c", "echo version-text >&2"}), out));
    EXPECT_EQ(out, "version-text\n");

    out.clear();
    // Arguments reach the program without shell interpretation: quotes, $HOME, ';' and '|' arrive
    // literally. printf reuses the format for each of the three.
    EXPECT_TRUE(RunShell3("printf", Args({"[%s]", "a b", "'q' \"d\"", "$HOME;rm -rf x|y"}), out));
    EXPECT_EQ(out, "[a b]['q' \"d\"][$HOME;rm -rf x|y]");
}

TEST(RunShell3, FailsForAProgramThatCannotStart) {
    CXString out;
    EXPECT_FALSE(RunShell3("/nonexistent/program-xyz", Args({}), out));
}

TEST(RunShell3, LimitEndsTheProgramGroup) {
    TempDir dir;
    std::string pidFile = dir.path() + "/pid";
    CXString script;
    script.Fmt("echo $$ > %s; echo started; exec sleep 30", pidFile.c_str());
    CXString out;
    auto start = Clock::now();
    // Even after the 500 ms limit ends the program, the call reports success and keeps the line it
    // got.
    EXPECT_TRUE(RunShell3("sh", Args({"-c", script.c_str()}), out, 500));
    EXPECT_LT(SecondsSince(start), 4.0);
    EXPECT_EQ(out, "started\n");
    pid_t child = ReadPid(pidFile);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ProcessGone(child));
}

TEST(WaitForSingleSocket, ReportsReadableTimeoutAndFailure) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // 0x1111 means the wait timed out with nothing to read, 0 means readable, and 0xFFFFFFFF means
    // failure, as with the closed descriptor below.
    EXPECT_EQ(CXSocket::WaitForSingleSocket(fds[0], 50), 0x1111u);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_EQ(CXSocket::WaitForSingleSocket(fds[0], 50), 0u);
    close(fds[0]);
    close(fds[1]);
    int closed = fds[0];
    EXPECT_EQ(CXSocket::WaitForSingleSocket(closed, 50), 0xFFFFFFFFu);
}

TEST(CXProcess, ExecutableNameAndProgramDirectory) {
    CXString name = CXProcess::GetCurrentExcuteName();
    // The name comes with its leading '/', so the directory from GetAppPath ends without one and
    // the two concatenate to the full path.
    EXPECT_EQ(name, "/unit_kolt");
    CXString dir = GetAppPath();
    EXPECT_EQ(dir + name, CXProcess::GetCurrentExcutePath());
    EXPECT_NE(dir.back(), '/');
}
