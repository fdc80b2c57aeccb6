// The queue of files to scan: fixed-size messages from the enumeration to the workers. A path
// that does not fit the message travels as a heap copy the consumer takes over.
#pragma once

#include <string>

#include "engine/msg_queue.h"
#include "kolt/types.h"

// The tag the enumeration puts in nType: the bytes 'F', 'M', 'N', 0 in memory order.
inline constexpr UINT FILEQUEUE_MSG_TYPE = 0x004E4D46;
// nCmd: scan the file, which the enumeration has already filtered.
inline constexpr UINT FILEQUEUE_CMD_SCAN = 1;
// nCmd: filter, then scan the file (fast pass): the worker reads it once for both. Consumers
// skip any command they do not know.
inline constexpr UINT FILEQUEUE_CMD_FILTER_SCAN = 2;
// nCmd: filter without recording, then examine the file (deep pass), from one read.
inline constexpr UINT FILEQUEUE_CMD_DEEP_FILTER_SCAN = 3;
inline constexpr UINT FILEQUEUE_PATH_SIZE = 4100;

struct FILEQUEUE_MSG {
    UINT nType;
    UINT nCmd;
    char szFilePath[FILEQUEUE_PATH_SIZE];  // zero-terminated, zero-filled after the text
    // A path of FILEQUEUE_PATH_SIZE bytes or more (szFilePath then empty): malloc'd, owned by
    // the message until TakeMsgPath; null otherwise.
    char* pszLongPath;
};

class CFileMsgQueue : public CXMsgQueue {
public:
    using CXMsgQueue::Pop;
    using CXMsgQueue::Push;

    BOOL Create(UINT nCount) { return CXMsgQueue::Create(nCount, sizeof(FILEQUEUE_MSG)); }
    BOOL Push(const FILEQUEUE_MSG& msg) { return CXMsgQueue::Push(&msg, sizeof msg); }
    // FALSE at the quit mark.
    BOOL Pop(FILEQUEUE_MSG* pMsg);
};

// A zero-filled scan message for the path (a long path goes into pszLongPath).
FILEQUEUE_MSG MakeFileScanMsg(const char* pszPath, UINT nCmd = FILEQUEUE_CMD_SCAN);
// The message's path, releasing a long path's heap copy; call once per popped message.
std::string TakeMsgPath(FILEQUEUE_MSG& msg);
