// File messages over the generic queue.
#include "engine/file_msg_queue.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

BOOL CFileMsgQueue::Pop(FILEQUEUE_MSG* pMsg) {
    assert(pMsg);
    return CXMsgQueue::Pop(pMsg, sizeof *pMsg);
}

// Zeroing the whole message leaves szFilePath terminated and zero-filled after the text, and
// pszLongPath null unless a long path is stored below.
FILEQUEUE_MSG MakeFileScanMsg(const char* pszPath, UINT nCmd) {
    FILEQUEUE_MSG msg;
    memset(&msg, 0, sizeof msg);
    msg.nType = FILEQUEUE_MSG_TYPE;
    msg.nCmd = nCmd;
    if (!pszPath) return msg;
    // A path of 4100 bytes or more goes to a strdup copy the message owns, leaving szFilePath
    // empty.
    if (strlen(pszPath) < sizeof msg.szFilePath)
        strncpy(msg.szFilePath, pszPath, sizeof msg.szFilePath - 1);
    else
        msg.pszLongPath = strdup(pszPath);
    return msg;
}

std::string TakeMsgPath(FILEQUEUE_MSG& msg) {
    if (!msg.pszLongPath) return msg.szFilePath;
    std::string path(msg.pszLongPath);
    // Freed here, so a second call on the same message returns the empty inline path.
    free(msg.pszLongPath);
    msg.pszLongPath = nullptr;
    return path;
}
