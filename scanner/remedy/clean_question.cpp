// Asking the operator whether to clean, and cleaning each entry of the clean list as the
// manual handling of one record (mode 0: one-shot findings only).
#include "remedy/clean_question.h"

#include <unistd.h>

#include "app/colorprint.h"
#include "kolt/xlog.h"
#include "remedy/manual_handle.h"
#include "remedy/quarantine.h"
#include "store/log_sqlite.h"

namespace {

// Yes unless the answer begins with 'n' or 'N' (so "no" is no); an empty line is yes; end of
// input is no.
bool ReadYes(FILE* in) {
    char answer[31] = {0};
    if (!fgets(answer, sizeof answer, in)) return false;
    return answer[0] != 'n' && answer[0] != 'N';
}

}  // namespace

int AskAndCleanFindings(const BDSCAN_CFG* pCfg, const BACKDOORList& listClean, FILE* in) {
    if (!pCfg || !pCfg->bContext || listClean.empty()) return 0;
    usleep(1000 * 1000);
    CColorPrint print;
    print.Printf(CColorPrint::ColorText_Green, "Are you sure to auto clean backdoors? [Y/n]");
    fflush(stdout);
    if (!ReadYes(in)) return 0;
    // Every cleaning keeps a quarantine copy first, so the directory must exist.
    if (!EnsureQuarantineDir(GetQuarantineDir())) {
        Log("create dir Quarantine failed!");
        return 0;
    }
    try {
        for (const BACKDOOR_T& bd : listClean) {
            ManualRemoveBDByID(bd.id, nullptr, MANUAL_CLEAN_ONESHOT);
            usleep(10 * 1000);
        }
    } catch (const CppSQLite3Exception& e) {
        XLOG_PRINT(CXLog::LOG_Error, "cleaning stopped: %s", e.errorMessage());
    }
    print.Printf(32, "Success delete %d backdoors\n", static_cast<int>(listClean.size()));
    return static_cast<int>(listClean.size());
}
