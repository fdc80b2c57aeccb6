// The suspicious-result handler: per-hash reports of every suspicious content and uploads of the
// frequent unconfirmed ones. Entries are copied under their locks (sg_semOutPut before
// sg_semSuspHash, never both here); reports, uploads and database calls run without locks.
#include <vector>

#include "cloud/async_upload_ex.h"
#include "cloud/result_handlers.h"
#include "cloud/scan_reports.h"
#include "engine/registries.h"
#include "kolt/xlog.h"

namespace {

// A copy of one record's fields, taken under the lock so that reports and uploads run without it.
struct Susp {
    CXString hash, firstFile, rulename;
    int flag = 0, count = 0;
};

// The size is read again on every call, so records appended while the loop runs are visited too.
// The first index past the end stops the loop.
bool SuspAt(size_t i, Susp& out) {
    CXCriticalSection lock(sg_semSuspHash);
    if (i >= g_allSuspHashInfo.GetSize()) return false;
    susp_hash_info* rec = g_allSuspHashInfo.GetAt(i);
    out = {rec->hash, rec->files.GetHead(), rec->rulename, rec->flag, rec->count};
    return true;
}

// Flags 1 and 2 count as confirmed. Unconfirmed contents are reported and uploaded only when count
// exceeds kSuspUploadCount. Confirmed ones get type 4 or 3, or above kSuspHugeCount type 12 or 11
// with yaratype 6, which is also written to the database.
void HandleSuspicious(const Susp& s, CASyncUploadEx* pObj) {
    if (s.flag == 0) Log(s.hash + " is needed to confirmed!!!");
    bool confirmed = s.flag == 1 || s.flag == 2;
    if (!confirmed) {
        if (s.count > kSuspUploadCount) {
            UploadBackDoorInfos(s.firstFile, s.hash, 0, s.count, 0, s.rulename.c_str());
            if (pObj) pObj->UploadConfirmedFile(s.firstFile.c_str(), s.hash.c_str());
        }
        return;
    }
    if (s.count <= kSuspHugeCount) {
        UploadBackDoorInfos(s.firstFile, s.hash, s.flag == 1 ? 4 : 3, s.count, 0, s.rulename.c_str());
    } else {
        logdb.UpdateYaratypeByHash(s.hash.c_str(), 6);
        UploadBackDoorInfos(s.firstFile, s.hash, s.flag == 1 ? 12 : 11, s.count, 6, s.rulename.c_str());
    }
}

// Collects the entries whose option has bit 1 set; the lock is released before any report is sent.
std::vector<Susp> OptionSnapshot() {
    std::vector<Susp> out;
    CXCriticalSection lock(sg_semOutPut);
    for (auto& [hash, ptr] : g_mapAllOptionHashInfo.items()) {
        auto* rec = static_cast<susp_hash_info*>(ptr);
        if (rec->option & 1) out.push_back({hash, rec->files.GetHead(), rec->rulename, rec->flag, rec->count});
    }
    return out;
}

}  // namespace

void* susp_result_handle_thread(void* param) {
    // Without a parameter there is no uploader object: reports are still sent, but file uploads
    // are skipped.
    CASyncUploadEx* pObj = param ? static_cast<SUSPRESUT_HANDLE_PARAM*>(param)->pObj : nullptr;
    Susp s;
    for (size_t i = 0; SuspAt(i, s); ++i) HandleSuspicious(s, pObj);
    for (const Susp& o : OptionSnapshot()) {
        UploadBackDoorInfos(o.firstFile, o.hash, 0, o.count, 0, o.rulename.c_str());
        if (pObj) pObj->UploadConfirmedFile(o.firstFile.c_str(), o.hash.c_str());
    }
    return nullptr;
}
