// Asking the operator whether to clean, and cleaning each entry of the clean list as the
// manual handling of one record (mode 0: one-shot findings only).
#include "remedy/clean_question.h"

#include <unistd.h>

#include "app/colorprint.h"
#include "kolt/xlog.h"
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

HandleTally AskAndCleanFindings(const BDSCAN_CFG* pCfg, const BACKDOORList& listClean, FILE* in) {
    HandleTally tally;
    if (!pCfg || !pCfg->bContext || listClean.empty()) return tally;
    CColorPrint print;
    // A pipe, a file or a closed input cannot answer, and waiting for it would hold the scan
    // lock for ever.
    if (!isatty(fileno(in))) {
        print.Printf("Not cleaning: standard input is not a terminal, so the answer is no. "
                     "Use -c, -d or -D to handle the findings.\n");
        fflush(stdout);
        return tally;
    }
    usleep(1000 * 1000);
    print.Printf(CColorPrint::ColorText_Green, "Are you sure to auto clean backdoors? [Y/n]");
    fflush(stdout);
    if (!ReadYes(in)) return tally;
    // Every cleaning keeps a quarantine copy first, so the directory must exist.
    if (!EnsureQuarantineDir(GetQuarantineDir())) {
        fprintf(stderr, "tevascan: the quarantine directory %s cannot be created\n", GetQuarantineDir().c_str());
        Log("create dir Quarantine failed!");
        tally.failed = static_cast<int>(listClean.size());
        return tally;
    }
    try {
        for (const BACKDOOR_T& bd : listClean) {
            ManualRemoveBDByID(bd.id, nullptr, MANUAL_CLEAN_ONESHOT, &tally);
            usleep(10 * 1000);
        }
    } catch (const CppSQLite3Exception& e) {
        fprintf(stderr, "tevascan: cleaning stopped: %s\n", e.errorMessage());
        tally.failed += 1;
    }
    print.Printf(32, "Success delete %d backdoors\n", tally.done);
    if (tally.failed > 0) print.Printf(CColorPrint::ColorText_Red, "Failed to clean %d backdoors\n", tally.failed);
    fflush(stdout);
    return tally;
}
