// CSingletonAppliaion: one scan per machine, through a locked pid file in /tmp.
#include "kolt/xapplication.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "kolt/xlog.h"
#include "kolt/xprocess.h"

namespace {

// Only a regular file of our own may be truncated and written: a planted symlink (refused by
// O_NOFOLLOW), fifo, device or another user's file is left alone.
bool SafeToWrite(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return false;
    return S_ISREG(st.st_mode) && st.st_uid == geteuid();
}

}  // namespace

CXString CSingletonAppliaionObj::PidFilePath(const CXString& appName) { return "/tmp/" + appName + ".pid"; }

CSingletonAppliaionObj::CSingletonAppliaionObj(const CXString& appName) {
    CXString path = PidFilePath(appName);
    // O_NONBLOCK: opening a planted fifo must not hang; it has no effect on a regular file.
    m_handle = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
    if (m_handle < 0) {
        XLOG_PRINT(CXLog::LOG_Error, "<%s>Can't Open File %s, errno is %d", "CSingletonAppliaionObj", path.c_str(),
                   errno);
        return;
    }
    if (!SafeToWrite(m_handle)) {
        XLOG_PRINT(CXLog::LOG_Error, "<%s>file: %s is not a regular file of this user", "CSingletonAppliaionObj",
                   path.c_str());
        return;
    }

    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (fcntl(m_handle, F_SETLK, &fl) != 0 && (errno == EAGAIN || errno == EACCES)) {
        XLOG_PRINT(CXLog::LOG_Error, "<%s>file: %s already locked", "CSingletonAppliaionObj", path.c_str());
        return;
    }

    // The holder's pid in decimal and one zero byte, nothing else.
    char text[32];
    int n = snprintf(text, sizeof text, "%lld", static_cast<long long>(getpid()));
    if (ftruncate(m_handle, 0) == 0) {
        ssize_t written = pwrite(m_handle, text, static_cast<size_t>(n) + 1, 0);
        (void)written;
    }
    m_bOk = TRUE;
}

CSingletonAppliaionObj::~CSingletonAppliaionObj() {
    if (m_handle >= 0) close(m_handle);
}

CSingletonAppliaion::CSingletonAppliaion(const char* pszAppKey)
    : m_strKey(pszAppKey ? CXString(pszAppKey) : CXProcess::GetCurrentExcuteName()),
      m_Obj(std::make_unique<CSingletonAppliaionObj>(m_strKey)) {}

CSingletonAppliaion::~CSingletonAppliaion() = default;

BOOL CSingletonAppliaion::Verify() const { return m_Obj && m_Obj->m_bOk; }
