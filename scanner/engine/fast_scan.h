// The fast pass: scanning workers that run the shared compiled rules over every queued file,
// and the handler that turns the first matching rule of a file into a finding, a suspicious
// record, a one-shot record or an option record.
#pragma once

#include <yara.h>

#include <string>

#include "app/scan_config.h"
#include "engine/yara_rules.h"
#include "kolt/types.h"

class CASyncUploadEx;

// What the scan run hands to every fast-scan and deep-scan worker.
struct BDSCAN_PARAM {
    YR_RULES* pRules;
    UINT nTotalFiles;
    UINT nBackDoorCount;
    BOOL bYaraFastScan;
};

struct SCAN_PARAM {
    BDSCAN_CFG* pCfg;
    BDSCAN_PARAM* pParam;
    CASyncUploadEx* pAsyncObj;
    void* pFunc;
    char szRulePath[1024];
};

// The user data of one rule scan. nMatched counts the rules reported for the current file.
struct HANDLE_MESSAGE_PARAM {
    UINT nScanMode;
    const char* pFileName;
    CASyncUploadEx* pAsyncObj;
    int nMatched;
    // The bytes the rules ran over, read once through the checked descriptor; the content
    // hash of a finding is taken from them, never from the path again. Null: read the path.
    const char* pContent = nullptr;
    size_t nContentLen = 0;
    // A large file is scanned in windows: its content hash is that of the whole file, taken
    // before the scan or, for a file past the whole-scan limit, from this descriptor on a match.
    const char* pWholeHash = nullptr;
    int nWholeFd = -1;
};

// Scanning of a file stops after this many rules were reported as matching.
inline constexpr int kRuleMatchLimit = 1;

// One fast-pass worker's rule scanner and read buffer, for one file after another on the thread
// that made it.
class CFastScanner {
public:
    explicit CFastScanner(const SCAN_PARAM& scan);
    CFastScanner(const CFastScanner&) = delete;
    CFastScanner& operator=(const CFastScanner&) = delete;

    bool Ready() const { return m_scanner != nullptr; }
    // One queued file: filtered and read (FILEQUEUE_CMD_FILTER_SCAN) or read as already filtered
    // (FILEQUEUE_CMD_SCAN), then matched against the rules.
    void Scan(const std::string& path, UINT cmd);

private:
    // A file larger than the buffer: hashed whole, filtered, then scanned in windows.
    void ScanInWindows(const std::string& path, bool toFilter);
    void ScanBytes(const std::string& path, size_t len);

    YrScanner m_scanner;
    HANDLE_MESSAGE_PARAM m_data;
    char* m_buffer;
    unsigned long m_fileCount = 0;
};

// Worker thread: pops files until the queue's quit mark; returns 0 (as a pointer).
void* scanProc(void* param);

// Rule-engine callback: never lets an exception out.
int OnHandleYaraResult(YR_SCAN_CONTEXT* context, int message, void* message_data, void* user_data);
int handle_message(YR_SCAN_CONTEXT* context, int message, YR_RULE* rule, HANDLE_MESSAGE_PARAM* data);


