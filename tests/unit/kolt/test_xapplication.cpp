// The single-instance lock: held, refused to a second process, free after a stale pid file,
// never following or writing what is planted at the pid path, and only in a directory that
// nobody else can write.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kolt/xapplication.h"
#include "kolt/xprocess.h"
#include "support/test_tempdir.h"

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

// A lock directory of its own for each test (mode 0700, as the program creates it).
class LockKey {
public:
    explicit LockKey(const char* name) : m_key(std::string("teva-test-") + name) {}
    const char* key() const { return m_key.c_str(); }
    CXString dir() const { return m_dir.path().c_str(); }
    std::string path() const { return m_dir.file(m_key + ".pid"); }

private:
    TempDir m_dir;
    std::string m_key;
};

// Whether another process gets the lock for key (record locks are per process).
bool OtherProcessGetsLock(const LockKey& key) {
    pid_t pid = fork();
    if (pid == 0) {
        CSingletonAppliaion other(key.key(), key.dir());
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
        CSingletonAppliaion lock(key.key(), key.dir());
        ASSERT_TRUE(lock.Verify());
        std::string expected = std::to_string(getpid());
        expected.push_back('\0');
        EXPECT_EQ(ReadFromOtherProcess(key.path()), expected);
        struct stat st;
        ASSERT_EQ(stat(key.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(OtherProcessGetsLock(key));
    }
    // Released with the object; the file stays.
    EXPECT_TRUE(OtherProcessGetsLock(key));
    EXPECT_EQ(access(key.path().c_str(), F_OK), 0);
}

TEST(CSingletonAppliaion, StalePidFileNeverBlocks) {
    LockKey key("stale");
    {
        std::ofstream out(key.path(), std::ios::binary);
        out << "999999999" << '\0' << "trailing junk";
    }
    CSingletonAppliaion lock(key.key(), key.dir());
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

    CSingletonAppliaion lock(key.key(), key.dir());
    EXPECT_EQ(lock.State(), CSingletonAppliaionObj::LOCK_FAILED);
    EXPECT_FALSE(lock.Problem().empty());
    EXPECT_EQ(ReadAll(target), "precious");
    unlink(target);
}

TEST(CSingletonAppliaion, FifoAtThePidPathIsRefusedWithoutHanging) {
    LockKey key("fifo");
    ASSERT_EQ(mkfifo(key.path().c_str(), 0644), 0);
    CSingletonAppliaion lock(key.key(), key.dir());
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
    CSingletonAppliaion lock(key.key(), key.dir());
    EXPECT_FALSE(lock.Verify());
    EXPECT_EQ(ReadAll(key.path()), "theirs");
}

// Under a lock directory others may enter (mode 0755), a lock file an older version left
// readable to all is held open by a local user with a read lock: that is no running scan.
TEST(CSingletonAppliaion, ReadLockOfAnotherUserIsNoRunningScan) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    LockKey key("foreign");
    ASSERT_EQ(chmod(key.dir().c_str(), 0755), 0);
    {
        std::ofstream out(key.path(), std::ios::binary);
        out << "1";
    }
    ASSERT_EQ(chmod(key.path().c_str(), 0644), 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t reader = fork();
    if (reader == 0) {
        char c = '0';
        if (setgid(65534) == 0 && setuid(65534) == 0) {
            int fd = open(key.path().c_str(), O_RDONLY);
            struct flock fl{};
            fl.l_type = F_RDLCK;
            fl.l_whence = SEEK_SET;
            if (fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0) c = '1';
        }
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    {
        CSingletonAppliaion lock(key.key(), key.dir());
        EXPECT_TRUE(lock.Verify()) << lock.Problem().c_str();
        struct stat st;
        ASSERT_EQ(stat(key.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_FALSE(OtherProcessGetsLock(key));
    }
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

TEST(CSingletonAppliaion, BusyLockNamesItsHolder) {
    LockKey key("busy");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        CSingletonAppliaion lock(key.key(), key.dir());
        char c = lock.Verify() ? '1' : '0';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    CSingletonAppliaion lock(key.key(), key.dir());
    EXPECT_EQ(lock.State(), CSingletonAppliaionObj::LOCK_BUSY);
    EXPECT_EQ(lock.Holder(), holder);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
}

// The directory is created private when missing, and refused when another user could add or
// swap names in it, or when it is a link.
TEST(CSingletonAppliaion, LockDirectoryOnlyItsOwnerCanWrite) {
    TempDir base;
    std::string fresh = base.file("fresh");
    {
        CSingletonAppliaion lock("k", fresh.c_str());
        EXPECT_TRUE(lock.Verify());
    }
    struct stat st;
    ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    std::string open = base.file("open");
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    ASSERT_EQ(chmod(open.c_str(), 01777), 0);
    std::string link = base.file("link");
    ASSERT_EQ(symlink(fresh.c_str(), link.c_str()), 0);
    for (const std::string& dir : {open, link}) {
        CSingletonAppliaion lock("k", dir.c_str());
        EXPECT_EQ(lock.State(), CSingletonAppliaionObj::LOCK_FAILED) << dir;
        EXPECT_FALSE(lock.Problem().empty()) << dir;
    }
    EXPECT_NE(access((open + "/k.pid").c_str(), F_OK), 0);
}
