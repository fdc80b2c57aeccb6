// Reading the process table under /proc: the running processes, their names, command lines,
// environments and working directories, and which of them are web servers.
#pragma once

#include <string>
#include <vector>

#include "discovery/web_server_detector.h"

// The process ids listed under procRoot, ascending; false when the table cannot be listed.
bool ListProcessIds(const char* procRoot, std::vector<int>& pids);

// The process name of a status file's text: what follows the last ':' of the first line,
// trimmed. False when the text is empty or its first line holds no ':'.
bool ParseStatusName(const CXString& statusText, CXString& name);

// The arguments of a cmdline file's content. A server that rewrote its title into one string
// ("nginx: master process /usr/sbin/nginx -c /etc/x.conf") has it split at blanks.
std::vector<std::string> SplitArguments(const std::string& raw);

// NAME=value entries of an environ file's content.
Environment ParseEnvironment(const std::string& raw);

// The server kind of a process by its name (any letter case) and, for a Java virtual machine,
// the main class of its command line; ServerType_None when it is none.
CWebServerDectector::SeverType ServerTypeOf(const CXString& name, const std::vector<std::string>& args);

// The program of process pid that may be asked for its built-in settings: the executable the
// process runs (or, when that cannot be read, the given word of its command line), only when
// it is an absolute path to a regular file that no one but root or this user can change.
// Empty when it is not trustworthy.
CXString TrustedServerProgram(const char* procRoot, int pid, const CXString& commandWord);
