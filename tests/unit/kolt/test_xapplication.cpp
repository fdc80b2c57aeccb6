// The single-instance lock: held, refused to a second process, free after a stale pid file,
// and never following or writing what is planted at the pid path.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kolt/xapplication.h"
#include "kolt/xprocess.h"

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Reads the file from another process: closing any descriptor of a locked file in this process
// would drop this process's record lock on it.
std::string ReadFromOtherProcess(const std::string& path) {
    CXStringList args;
    args.AddTail(path.c_str());
    CXString out;
    RunShell3("cat", args, out);
    return out;
}

// A pid-file key of its own for each test, and the file removed afterwards.
class LockKey {
public:
    explicit LockKey(const char* name) : m_key("teva-test-" + std::string(name) + "-" + std::to_string(getpid())) {
        unlink(path().c_str());
    }
    ~LockKey() { unlink(path().c_str()); }
    const char* key() const { return m_key.c_str(); }
    std::string path() const { return "/tmp/" + m_key + ".pid"; }

private:
    std::string m_key;
};

// Whether another process gets the lock for key (record locks are per process).
bool OtherProcessGetsLock(const char* key) {
    pid_t pid = fork();
    if (pid == 0) {
        CSingletonAppliaion other(key);
        _exit(other.Verify() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

TEST(CSingletonAppliaion, HoldsTheLockAndWritesItsPid) {
    LockKey key("held");
    {
        CSingletonAppliaion lock(key.key());
        ASSERT_TRUE(lock.Verify());
        std::string expected = std::to_string(getpid());
        expected.push_back('\0');
        EXPECT_EQ(ReadFromOtherProcess(key.path()), expected);
        struct stat st;
        ASSERT_EQ(stat(key.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0644u & ~0022u);
        EXPECT_FALSE(OtherProcessGetsLock(key.key()));
    }
    // Released with the object; the file stays.
    EXPECT_TRUE(OtherProcessGetsLock(key.key()));
    EXPECT_EQ(access(key.path().c_str(), F_OK), 0);
}

TEST(CSingletonAppliaion, StalePidFileNeverBlocks) {
    LockKey key("stale");
    {
        std::ofstream out(key.path(), std::ios::binary);
        out << "999999999" << '\0' << "trailing junk";
    }
    CSingletonAppliaion lock(key.key());
    ASSERT_TRUE(lock.Verify());
    std::string expected = std::to_string(getpid());
    expected.push_back('\0');
    EXPECT_EQ(ReadFromOtherProcess(key.path()), expected);
}

TEST(CSingletonAppliaion, SymlinkAtThePidPathIsNotFollowed) {
    LockKey key("symlink");
    char target[] = "/tmp/teva-test-target-XXXXXX";
    int fd = mkstemp(target);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "precious", 8), 8);
    close(fd);
    ASSERT_EQ(symlink(target, key.path().c_str()), 0);

    CSingletonAppliaion lock(key.key());
    EXPECT_FALSE(lock.Verify());
    EXPECT_EQ(ReadAll(target), "precious");
    unlink(target);
}

TEST(CSingletonAppliaion, FifoAtThePidPathIsRefusedWithoutHanging) {
    LockKey key("fifo");
    ASSERT_EQ(mkfifo(key.path().c_str(), 0644), 0);
    CSingletonAppliaion lock(key.key());
    EXPECT_FALSE(lock.Verify());
}

TEST(CSingletonAppliaion, FileOfAnotherUserIsLeftAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file away";
    LockKey key("owner");
    {
        std::ofstream out(key.path(), std::ios::binary);
        out << "theirs";
    }
    ASSERT_EQ(chown(key.path().c_str(), 65534, 65534), 0);
    CSingletonAppliaion lock(key.key());
    EXPECT_FALSE(lock.Verify());
    EXPECT_EQ(ReadAll(key.path()), "theirs");
}
