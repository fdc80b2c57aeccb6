// Reading the process table under /proc: the running processes, their names and command lines,
// and which of them are web servers.
#pragma once

#include <vector>

#include "discovery/web_server_detector.h"

// The process ids listed under procRoot, ascending; false when the table cannot be listed.
bool ListProcessIds(const char* procRoot, std::vector<int>& pids);

// The process name of a status file's text: what follows the last ':' of the first line,
// trimmed. False when the text is empty or its first line holds no ':'.
bool ParseStatusName(const CXString& statusText, CXString& name);

// The words of a command line as read from the cmdline file: the argument separators and
// every other unprintable byte become blanks, and the text is split at blanks into at most 20
// words (the last holds the rest), each trimmed.
std::vector<CXString> SplitCommandLine(const CXString& raw);

// The server kind of a process name (any letter case), ServerType_None when it is none.
CWebServerDectector::SeverType ServerTypeOfName(const CXString& name);

// The program of process pid that may be asked for its configuration: the executable the
// process runs (or, when that cannot be read, the given word of its command line), only when
// it is an absolute path to a regular file that no one but root or this user can change.
// Empty when it is not trustworthy.
CXString TrustedServerProgram(const char* procRoot, int pid, const CXString& commandWord);
