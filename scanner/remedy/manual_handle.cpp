// The manual handling orders: by file path, by record number, by content hash, and the
// handling of all files of one hash. Every deletion or rewrite waits for a verified
// quarantine copy of the very file the scan recorded; without one the file is left as it is.
#include "remedy/manual_handle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cloud/scan_reports.h"
#include "kolt/xescape.h"
#include "kolt/xlog.h"
#include "kolt/xutils.h"
#include "remedy/quarantine.h"
#include "remedy/recorded_change.h"
#include "store/log_sqlite.h"

namespace {

constexpr int kReportRemoveFailed = 16;
constexpr int kReportOneShotHandled = 17;
constexpr int kReportDeleted = 18;
constexpr int kYaraOneShotCandidate = 4;
constexpr int kYaraInjectedOneShot = 5;
constexpr int kYaraWholeOneShot = 6;

enum class Action { Nothing, Delete, Cut };

// The stored code of an injected fragment; empty when none is known.
CXString StoredCode(const CXString& hash) {
    CXString code;
    logdb.GetOneShortCodeByHash(hash, code);
    return code;
}

// What an order does with a finding of this kind. A candidate fragment whose code the scan
// recorded (a scan without the cloud service's confirmation) is cut like a confirmed one.
Action ChooseAction(int mode, int yaratype, const CXString& code) {
    if (mode == MANUAL_DELETE_ALL || yaratype == kYaraWholeOneShot) return Action::Delete;
    bool fragment = yaratype == kYaraInjectedOneShot || yaratype == kYaraOneShotCandidate;
    if (fragment && !code.empty()) return Action::Cut;
    if (yaratype == kYaraInjectedOneShot) return Action::Nothing;  // no code known to cut
    if (mode == MANUAL_DELETE) return Action::Delete;
    return Action::Nothing;
}

void SayFailed(const CXString& path, const char* what, const std::string& why) {
    fprintf(stderr, "tevascan: %s not %s: %s\n", EscapeControls(path.c_str()).c_str(), what, why.c_str());
    fflush(stderr);
    Log(CXString(path) + " not handled: " + why.c_str());
}

// Quarantines, then deletes or cuts the recorded file; journals and reports only what was done.
bool HandleFile(const CXString& path, const CXString& hash, Action action, const CXString& code, int doneReport) {
    const char* what = action == Action::Cut ? "cleaned" : "deleted";
    QuarantinedAttrs attrs;  // the journal keeps the owner, mode and times the file had
    std::string why;
    RecordedChange change = action == Action::Cut ? RecordedChange::Cut : RecordedChange::Delete;
    if (!ChangeRecordedFile(GetQuarantineDir(), path, hash, change, code, &attrs, &why)) {
        SayFailed(path, what, why);
        UploadBackDoorInfo(path, hash, kReportRemoveFailed);
        return false;
    }
    logdb.SaveQuarantineFile(path.c_str(), hash.c_str(), action == Action::Cut ? code.c_str() : "", MANUAL_DELETE_ALL,
                             &attrs);
    UploadBackDoorInfo(path, hash, doneReport);
    printf("%s %s\n", what, EscapeControls(path.c_str()).c_str());
    fflush(stdout);
    return true;
}

void Count(HandleTally* tally, bool ok) {
    if (!tally) return;
    (ok ? tally->done : tally->failed) += 1;
}

void NoteProgress(TDelBackDoorInfo* pInfo, const CXString& path) {
    if (!pInfo) return;
    memset(pInfo->filename, 0, sizeof pInfo->filename);
    strncpy(pInfo->filename, path.c_str(), sizeof pInfo->filename - 1);
    pInfo->del_backdoor_count += 1;
}

// One recorded finding, handled by its kind under the order's mode.
void HandleFinding(const CXString& path, const CXString& hash, int yaratype, int mode, HandleTally* tally) {
    if (tally) tally->found = true;
    // A file whose findings were all handled already has nothing more to do: repeating an order
    // must not journal, report or cut again.
    if (!logdb.HasUnhandledFinding(path)) return;
    CXString code = StoredCode(hash);
    Action action = ChooseAction(mode, yaratype, code);
    if (action == Action::Nothing) {
        SayFailed(path, "cleaned", "no code is recorded to cut from this kind of finding; -d or -D deletes the file");
        Count(tally, false);
        return;
    }
    int report = action == Action::Cut || yaratype == kYaraWholeOneShot ? kReportOneShotHandled : kReportDeleted;
    if (mode == MANUAL_DELETE_ALL) report = kReportDeleted;
    Count(tally, HandleFile(path, hash, action, code, report));
}

int StatusOf(const HandleTally& tally) { return tally.found && tally.failed == 0 ? 0 : 2; }

// "all", or record numbers joined by '|'.
void HandleByList(const CXString& target, int mode, TDelBackDoorInfo* pInfo, HandleTally* tally) {
    if (pInfo) memset(pInfo, 0, sizeof *pInfo);
    Log(target + "to be deleted");
    if (target.CompareNoCase("all") == 0) {
        CXStringList hashes;
        int count = 0;
        logdb.GetBDFilehashs(hashes, count);
        if (pInfo) pInfo->all_backdoor_count = count;
        if (tally) tally->found = true;
        for (const CXString& hash : hashes) ManualRemoveBDbyHash(hash, nullptr, mode, tally);
    } else {
        CXStringList pieces;
        int n = CXUtils::split(target.c_str(), "|", &pieces);
        if (pInfo) pInfo->all_backdoor_count = n;
        for (const CXString& piece : pieces) ManualRemoveBDByID(atoi(piece.c_str()), nullptr, mode, tally);
    }
    if (pInfo) pInfo->finished = 1;
}

}  // namespace

TDelBackDoorInfo* get_delfiles_mapping() { return nullptr; }

void close_delfiles_filemapping() {}

int ManualHandleBD(const CXString& target, int mode, int bSelf) {
    HandleTally tally;
    try {
        if (!EnsureQuarantineDir(GetQuarantineDir())) {
            fprintf(stderr, "tevascan: the quarantine directory %s cannot be created\n", GetQuarantineDir().c_str());
            Log("create dir Quarantine failed!");
            return 2;
        }
        if (target.Find('/') >= 0) {
            CXString hash;
            int id = 0, yaratype = 0;
            if (!logdb.GetBDInfoByFile(target, hash, id, yaratype)) {
                fprintf(stderr, "tevascan: no finding is recorded for %s\n", EscapeControls(target.c_str()).c_str());
                return 2;
            }
            HandleFinding(target, hash, yaratype, mode, &tally);
            return StatusOf(tally);
        }
        TDelBackDoorInfo* pInfo = get_delfiles_mapping();
        if (!pInfo && !bSelf) {
            fprintf(stderr, "tevascan: handling by record number or \"all\" is not available here; name the file\n");
            Log("did not open share memory , do not delte files!");
            return 2;
        }
        HandleByList(target, mode, pInfo, &tally);
        close_delfiles_filemapping();
    } catch (const CppSQLite3Exception& e) {
        // A command-line order ends here with the reason instead of an abort.
        fprintf(stderr, "tevascan: manual handling stopped: %s\n", e.errorMessage());
        return 2;
    }
    return StatusOf(tally);
}

void ManualRemoveBDByID(int id, TDelBackDoorInfo* pInfo, int mode, HandleTally* tally) {
    CXString path, hash;
    int yaratype = 0;
    if (!logdb.GetBDInfoByID(id, path, hash, yaratype)) return;
    HandleFinding(path, hash, yaratype, mode, tally);
    NoteProgress(pInfo, path);
}

void ManualRemoveBDbyHash(const CXString& hash, TDelBackDoorInfo* pInfo, int mode, HandleTally* tally) {
    CXString file;
    int id = 0, yaratype = 0;
    if (!logdb.GetBDInfoByHash(hash, file, id, yaratype)) return;
    CXStringList files;
    logdb.GetFilesByHash(files, hash);
    ManualRemoveBDFiles(files, pInfo, hash, mode == MANUAL_DELETE_ALL ? 0 : 1, CXString(), tally);
}

void ManualRemoveBDFiles(CXStringList& files, TDelBackDoorInfo* pInfo, const CXString& hash, int type,
                         const CXString& code, HandleTally* tally) {
    if (pInfo && pInfo->all_backdoor_count == 0) pInfo->all_backdoor_count = static_cast<int>(files.GetCount());
    for (const CXString& path : files) {
        if (tally) tally->found = true;
        Action action = code.empty() ? Action::Delete : Action::Cut;
        Count(tally, HandleFile(path, hash, action, code, type == 1 ? kReportOneShotHandled : kReportDeleted));
        NoteProgress(pInfo, path);
    }
}
