// The command line: option words, their values and the usage text.
#pragma once

#include <optional>

#include "app/scan_config.h"
#include "kolt/types.h"

// Applies the words of the command line to pCfg. Every word is checked before any acts: an
// unknown word, an option without its value or a refused combination of modes ends the run
// with the usage and status 2. The first one-shot command (-p, -D, -d, -c, -v, -h) then runs
// and its status ends the run. Empty when a scan follows.
std::optional<int> handleArguments(int argc, char** argv, BDSCAN_CFG* pCfg);
void showUseage();
