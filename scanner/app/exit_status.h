// The exit statuses of the program, the same for every run and every command, so that a cron
// job or a wrapper script can tell a clean machine from a finding and from a failed run.
#pragma once

enum ExitStatus : int {
    kExitClean = 0,  // scanned (or the command did what it was asked) and nothing was found
    kExitFound = 1,  // scanned and something was found, review findings included
    kExitError = 2,  // the run or the command could not do what it was asked
};
