// Decoded-PHP rescan through the deep handler.
#include "cloud/decoded_rescan.h"

#include "analysis/file_name.h"
#include "engine/deep_scan.h"

BOOL RescanDecodedPhp(YR_RULES* pRules, const BDSCAN_CFG* pCfg, const CXString& file) {
    CXString code;
    if (!fileoperator.ExtractCode(file.c_str(), code) || code.empty()) return FALSE;
    HANDLE_DEEPMSGPARAM param{};
    param.nScanMode = pCfg->nScanMode;
    param.nDecodeMode = DECODE_CLOUD_PHP;
    param.pszFileName = file.c_str();
    param.pObj = nullptr;
    // Fast matching off and no time limit, as the run's rule scans.
    yr_rules_scan_mem(pRules, reinterpret_cast<const uint8_t*>(code.data()), code.size(), 0, OnScanningDeep, &param,
                      0);
    return TRUE;
}
