// The lookup threads' second look at a suspicious file: its PHP code, deobfuscated, scanned in
// memory with the deep handler, which records a deep finding for the content hash on a match.
#pragma once

#include <yara.h>

#include "app/scan_config.h"
#include "kolt/stdcstring.h"

// Deobfuscates the file's PHP and scans the rendering with the deep rules (decode mode 1).
// FALSE when no code could be extracted (nothing was scanned).
BOOL RescanDecodedPhp(YR_RULES* pRules, const BDSCAN_CFG* pCfg, const CXString& file);
