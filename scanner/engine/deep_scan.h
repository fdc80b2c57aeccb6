// The deep pass: files whose content holds PHP or a script-encoded ASP page are decoded
// (PHP deobfuscation, the output of running the PHP file in the sandbox, Script Encoder
// decoding) and the renderings are scanned with the same rules. Matches become deep findings;
// contents that give nothing are remembered and not examined again in the run.
#pragma once

#include <yara.h>

#include <string_view>

#include "engine/yara_rules.h"
#include "kolt/stdcstring.h"
#include "kolt/types.h"

class CASyncUploadEx;
struct SCAN_PARAM;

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
    std::string_view rendering = {};  // the bytes the rules run over
};

// The finding type of a deep match: 2 -> 6, 3 -> 7, 4 -> 8, anything else 5.
int DeepFindingType(int nDecodeMode);

// What the examination treats as settled before decoding a file whose content the fast pass
// found suspicious.
enum class UnresolvedSuspicious {
    Settled,   // the scan: its cloud rounds have settled every suspicious content before the deep pass
    Examined,  // the monitor: a suspicious content no verdict has confirmed yet is examined too
};

// One deep-pass worker's rule scanner, for one file after another on the thread that made it.
class CDeepExaminer {
public:
    CDeepExaminer(const SCAN_PARAM& scan, UnresolvedSuspicious unresolved);
    CDeepExaminer(const CDeepExaminer&) = delete;
    CDeepExaminer& operator=(const CDeepExaminer&) = delete;

    bool Ready() const { return m_scanner != nullptr; }
    // Examines one file (unfiltered: the deep filter decides first); a failure is reported and
    // the caller goes on. The content hash the file was examined under, empty when it could not
    // be hashed. The work done, sandbox time included, is charged to the CPU limiter.
    CXString Examine(const std::string& path, bool unfiltered) { return Examine(path, unfiltered, m_unresolved); }
    // The same, with unresolved suspicious contents treated as asked for this file.
    CXString Examine(const std::string& path, bool unfiltered, UnresolvedSuspicious unresolved);

private:
    YrScanner m_scanner;
    HANDLE_DEEPMSGPARAM m_data;
    UnresolvedSuspicious m_unresolved;
};

// Forgets the contents the deep pass examined without a finding, so they are examined again
// (new rules, or a registry that would otherwise grow for as long as the program runs).
void ForgetDiscardedContents();
// How many contents are remembered as examined without a finding.
size_t DiscardedContentCount();

// Worker thread over the deep pass's queue (param is the run's SCAN_PARAM); returns at the
// quit mark.
void* deepScanProc(void* param);

// Rule-engine callback for the in-memory scans of renderings; never lets an exception out.
int OnScanningDeep(YR_SCAN_CONTEXT* context, int message, void* message_data, void* user_data);
int handle_message_deep(YR_SCAN_CONTEXT* context, int message, YR_RULE* rule, HANDLE_DEEPMSGPARAM* data);
