// Reading and applying the local and online profiles, and storing the last scan time.
#include "app/profiles.h"

#include <cassert>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "alert/alert_settings.h"
#include "cloud/online_profile_fetch.h"
#include "kolt/xescape.h"
#include "kolt/xprocess.h"
#include "engine/registries.h"
#include "kolt/xsettings.h"

namespace {
constexpr UINT kMaxSettingLine = 512;
constexpr char kLocalSection[] = "CloudScanner";

CXString LocalProfilePath() { return GetAppPath() + "/pmx.conf"; }
CXString OnLineProfilePath() { return GetAppPath() + "/quorvel_online.conf"; }

// The automatic value is returned before the bounds are checked, so it is never raised to
// kMinScanThreads; otherwise 64 becomes 32 and 5 stays 5.
UINT ClampScanThreads(UINT n) {
    if (n == kAutoScanThreads) return n;
    if (n < kMinScanThreads) return kMinScanThreads;
    if (n > kMaxScanThreads) return kMaxScanThreads;
    return n;
}

struct OnLineValues {
    int oneShort, hugeNormal, suspCount, phpDecode, deepScan, phpExe;
};

// The two sections are read in turn; a missing key gives the default, so an empty profile yields
// thresholds 50, 500 and 200 with all three switches on.
OnLineValues ReadOnLineValues(CXSettings& s) {
    OnLineValues v;
    s.SwitchSectionRead("oneshort");
    v.oneShort = s.GetInt("scanner_oneshort_threshold", 50);
    v.hugeNormal = s.GetInt("normal_oneshort_threshold", 500);
    v.suspCount = s.GetInt("suspicious_cnt_threshold", 200);
    s.SwitchSectionRead("phpdecode");
    v.phpDecode = s.GetInt("phpdecodeon", 1);
    v.deepScan = s.GetInt("deepscan", 1);
    v.phpExe = s.GetInt("phpexe", 1);
    return v;
}
// A destination that cannot be used is said, and the others still get the alerts.
void ApplyAlertSettings(const CXString& mail, const CXString& webhook) {
    std::vector<std::string> problems;
    SetAlertSettings(ParseAlertSettings(std::string_view(mail), std::string_view(webhook), problems));
    for (const std::string& problem : problems) fprintf(stderr, "tevascan: pmx.conf %s\n", EscapeControls(problem).c_str());
    if (!problems.empty()) fflush(stderr);
}
}  // namespace

// On a load failure it returns before touching pCfg, so the values set earlier stay in force.
BOOL GetBeginningProfilesFrom(const char* pszConfFile, BDSCAN_CFG* pCfg) {
    assert(pCfg && "pCfg");
    CXSettings s;
    if (!s.Load(pszConfFile, kMaxSettingLine)) return FALSE;
    // A missing section falls back to the unnamed one, which then answers the keys.
    s.SwitchSectionRead(kLocalSection);
    pCfg->tLastTime = s.GetInt("LastScanned", 0);
    int removeCode = s.GetInt("RemoveMaliciousCode", 0);
    // A missing "UpThreads" keeps the thread count already set, or 4 when none was set (0).
    UINT upThreads = pCfg->nAsyncPostThreads ? pCfg->nAsyncPostThreads : 4;
    pCfg->nAsyncPostThreads = s.GetUint("UpThreads", upThreads);
    // The current thread count is the default, so a missing key keeps it, and a value from the
    // file is clamped.
    pCfg->nThreads = ClampScanThreads(s.GetUint("ScanThreads", pCfg->nThreads));
    pCfg->profileExcludes = s.GetString("Exclude", "");
    // The global keeps the raw number while the config gets only 0 or 1; for example, 3 gives
    // g_isRemoveCode 3 and bEnableRemoveCode 1.
    g_isRemoveCode = removeCode;
    g_phpExecBudgetSec = s.GetUint("PhpExecBudget", kDefaultPhpExecBudgetSec);
    pCfg->bEnableRemoveCode = removeCode != 0 ? 1 : 0;
    pCfg->bParentWatchdog = s.GetInt("ParentWatchdog", 0) != 0 ? 1 : 0;
    pCfg->nFullScanEveryDays = s.GetUint("FullScanEvery", kDefaultFullScanEveryDays);
    ApplyAlertSettings(s.GetString("AlertMail", ""), s.GetString("AlertWebhook", ""));
    return TRUE;
}

BOOL GetBeginningProfiles(BDSCAN_CFG* pCfg) {
    assert(pCfg && "pCfg");
    return GetBeginningProfilesFrom(LocalProfilePath().c_str(), pCfg);
}

BOOL ApplyOnLineConfigFile(const char* pszConfFile, BDSCAN_CFG* pCfg) {
    assert(pCfg && "pCfg");
    CXSettings s;
    if (!s.Load(pszConfFile, kMaxSettingLine)) return FALSE;
    OnLineValues v = ReadOnLineValues(s);
    // Only the exact value 1 enables a switch, so 2 or -1 turns it off.
    pCfg->bEnablePhpDecode = v.phpDecode == 1;
    pCfg->bEnableDeepScan = v.deepScan == 1;
    pCfg->bEnablePhpExcute = v.phpExe == 1;
    pCfg->iOneShortThreshold = v.oneShort;
    pCfg->iHugeNormalThreshold = v.hugeNormal;
    pCfg->iSuspCntTreshold = v.suspCount;
    // The thresholds go both into pCfg and into the globals, so code reading either sees the same
    // values.
    g_nOneshortTreshold = v.oneShort;
    g_nHugeNormalTreshold = v.hugeNormal;
    g_nSuspCntTreshold = v.suspCount;
    g_PhpExeOn = v.phpExe;
    g_PhpDecodeOn = v.phpDecode;
    return TRUE;
}

BOOL ReadOnLineConfig(BDSCAN_CFG* pCfg) {
    assert(pCfg && "pCfg");
    CXString path = OnLineProfilePath();
    // A failed fetch or an empty file leaves pCfg unchanged and still counts as success.
    if (!FetchOnLineProfile(path)) return TRUE;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || st.st_size == 0) return TRUE;
    return ApplyOnLineConfigFile(path.c_str(), pCfg);
}

BOOL SaveLastScanTimeTo(const char* pszConfFile, BDSCAN_CFG* pCfg) {
    assert(pCfg && "pCfg");
    CXSettings s;
    if (!s.Load(pszConfFile, kMaxSettingLine)) return FALSE;
    // The section is added so that the key lands under the name GetBeginningProfilesFrom reads,
    // and the next run reports the time since this run's start.
    s.AddSection(kLocalSection);
    // tStartTime is narrowed to int, the type GetInt reads it back as.
    s.SetIntForce("LastScanned", int(pCfg->tStartTime));
    return s.Save(pszConfFile);
}

BOOL SaveLastScanTime(BDSCAN_CFG* pCfg) {
    assert(pCfg && "pCfg");
    return SaveLastScanTimeTo(LocalProfilePath().c_str(), pCfg);
}
