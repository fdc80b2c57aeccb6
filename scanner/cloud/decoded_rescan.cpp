// Decoded-PHP rescan through the deep handler.
#include "cloud/decoded_rescan.h"

#include "analysis/file_name.h"
#if __has_include("engine/deep_scan.h")
#include "engine/deep_scan.h"
#define TEVA_HAVE_DEEP_SCAN 1
#endif

BOOL RescanDecodedPhp(YR_RULES* pRules, const BDSCAN_CFG* pCfg, const CXString& file) {
    CXString code;
    if (!fileoperator.ExtractCode(file.c_str(), code) || code.empty()) return FALSE;
#ifdef TEVA_HAVE_DEEP_SCAN
    HANDLE_DEEPMSGPARAM param{};
    param.nScanMode = pCfg->nScanMode;
    param.nDecodeMode = 1;
    param.pszFileName = file.c_str();
    param.pObj = nullptr;
    yr_rules_scan_mem(pRules, reinterpret_cast<const uint8_t*>(code.data()), code.size(), 0, OnScanningDeep, &param,
                      0);
#else
    (void)pRules;
    (void)pCfg;
#endif
    return TRUE;
}
