// Running other programs and reading what they print (RunShell2, RunShell3), and the
// process-wide child handling: reaping of ended children and the parent watchdog.
//
// Every child runs in a process group of its own with standard input from /dev/null. When a
// time limit is reached the whole group is killed, so nothing a runner started outlives it.
#pragma once

#include <atomic>

#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"
#include "kolt/types.h"

class CXThread;

// The watchdog runs while this is TRUE; nothing in the program clears it.
extern std::atomic<BOOL> sg_bCheckQuit;
extern CXThread* sg_pThread;

// Longest a RunShell2 call may take, output included, unless the caller says otherwise.
inline constexpr UINT RUNSHELL2_DEFAULT_TOTAL_MS = 30000;
inline constexpr UINT RUNSHELL_NO_LIMIT = 0xFFFFFFFFu;

// Runs sCommand (found on the search path) with args, collecting its standard output into
// result (appended). FALSE without output when nothing arrives within nTimeOutMs; once output
// has begun it is read until the program closes it or nTotalMs have passed since the start.
// The program's process group is killed before the call returns. TRUE when result is not
// empty. envp, when given, replaces the environment.
bool RunShell2(const char* sCommand, const CXStringList& args, CXString& result, UINT nTimeOutMs,
               UINT nTotalMs = RUNSHELL2_DEFAULT_TOTAL_MS, const char* const* envp = nullptr);

// Runs sCommand with args and collects its standard output and standard error together into
// result. Without a limit it reads until the program closes its output and waits for it; with
// one, the process group is killed when the limit is reached. TRUE when the program started.
bool RunShell3(const char* sCommand, const CXStringList& args, CXString& result,
               UINT nTimeOutMs = RUNSHELL_NO_LIMIT);

class CXProcess {
public:
    // Installs the SIGCHLD handler that reaps every ended child.
    static void Init();
    // Starts the watchdog thread once: it ends the program with status 255 when the process
    // that started it has gone. parent is that process, as noted when the program started (0:
    // the parent at this call).
    static void InitProcessAttached(pid_t parent = 0);
    // The executable's name from its last '/' on ("/tevascan").
    static CXString GetCurrentExcuteName();
    // The executable's full path, through /proc/self/exe.
    static CXString GetCurrentExcutePath();
};

// The program directory: the directory holding the executable, without a trailing '/'.
CXString GetAppPath();
