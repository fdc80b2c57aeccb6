// The one-shot commands of the command line that act on files and earlier findings: -p
// (deobfuscate one file) and -c/-d/-D (handle earlier findings). Each ends the program.
#pragma once

// Writes the code extracted from pszPath to pszPath + ".xphp" when there is any.
void RunExtractCodeCommand(const char* pszPath);
// Manual handling of earlier findings: mode 0 (-c), 1 (-d) or 2 (-D).
void RunManualHandleCommand(const char* pszTarget, int nMode);
