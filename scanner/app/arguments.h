// The command line: option words, their values and the usage text.
#pragma once

#include "app/scan_config.h"
#include "kolt/types.h"

// Applies the words of the command line to pCfg. FALSE when a one-shot command ran (-p, -D,
// -d, -c, -v, -h) or a conflicting -b/-f was refused; the program then ends with status 0.
BOOL handleArguments(int argc, char** argv, BDSCAN_CFG* pCfg);
void showUseage();
