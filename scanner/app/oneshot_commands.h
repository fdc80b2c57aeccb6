// The one-shot commands of the command line that act on files and earlier findings: -p
// (deobfuscate one file) and -c/-d/-D (handle earlier findings). Each ends the program with the
// status it returns.
#pragma once

// Writes the code extracted from pszPath to pszPath + ".xphp" when there is any; 2 when the
// file cannot be read or the rendering cannot be written.
int RunExtractCodeCommand(const char* pszPath);
// Manual handling of earlier findings: mode 0 (-c), 1 (-d) or 2 (-D).
int RunManualHandleCommand(const char* pszTarget, int nMode);
