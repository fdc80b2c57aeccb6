// The deep pass: files whose content holds PHP or a script-encoded ASP page are decoded
// (PHP deobfuscation, the output of running the PHP file in the sandbox, Script Encoder
// decoding) and the renderings are scanned with the same rules. Matches become deep findings;
// contents that give nothing are remembered and not examined again in the run.
#pragma once

#include <yara.h>

#include "kolt/types.h"

class CASyncUploadEx;

// What was scanned: the rendering a deep rule scan looks at.
enum DEEP_DECODE_MODE {
    DECODE_NONE = 0,
    DECODE_CLOUD_PHP = 1,  // PHP deobfuscation, rescanned by the cloud lookup thread
    DECODE_PHP = 2,        // PHP deobfuscation, deep pass
    DECODE_PHP_EXEC = 3,   // output of running the PHP file
    DECODE_SCRIPT_ENC = 4, // Script Encoder decoding
};

// The user data of one deep rule scan. nMatched counts the rules reported for this rendering.
struct HANDLE_DEEPMSGPARAM {
    UINT nScanMode;
    int nDecodeMode;
    const char* pszFileName;
    CASyncUploadEx* pObj;  // never used: deep findings are reported at the end of the run
    int nMatched;
};

// The finding type of a deep match: 2 -> 6, 3 -> 7, 4 -> 8, anything else 5.
int DeepFindingType(int nDecodeMode);

// Worker thread over the deep pass's queue (param is the run's SCAN_PARAM); returns at the
// quit mark.
void* deepScanProc(void* param);

// Rule-engine callback for the in-memory scans of renderings; never lets an exception out.
int OnScanningDeep(YR_SCAN_CONTEXT* context, int message, void* message_data, void* user_data);
int handle_message_deep(YR_SCAN_CONTEXT* context, int message, YR_RULE* rule, HANDLE_DEEPMSGPARAM* data);
