// The confirmed-result handler. Registry records are read and changed under sg_semOutPut, and
// what an entry needs is copied out before its request, its database calls and its file
// changes, none of which run under the lock. Files are changed only after the quarantine holds
// a verified copy of their current bytes.
#include "cloud/result_handlers.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "analysis/file_name.h"
#include "cloud/cloud_settings.h"
#include "cloud/scan_reports.h"
#include "cloud/socket_http.h"
#include "engine/registries.h"
#include "kolt/xescape.h"
#include "kolt/xlog.h"
#include "remedy/quarantine.h"
#include "remedy/recorded_change.h"

namespace {

struct DbUpdate {
    CXString hash;
    bool retype6 = false;
    bool listed = false;  // on the hash list: its rows get the rule's texts
    int yaraType = 0;
    CXString suggest, ruledesc, rulename;
};

// Step 1: contents seen in very many files become whole-file backdoors.
void RetypeWidespreadContents() {
    std::vector<DbUpdate> updates;
    {
        CXCriticalSection lock(sg_semOutPut);
        for (auto& [hash, ptr] : g_mapAllcfmdHashInfo.items()) {
            auto* rec = static_cast<cfmd_hash_info*>(ptr);
            DbUpdate u;
            u.hash = hash;
            if (rec->count > g_nHugeNormalTreshold && rec->yara_type <= 4) {
                rec->discover_type |= 8;
                rec->yara_type = 6;
                g_numOneshortDBWhole += rec->count;
                u.retype6 = true;
            }
            if (rec->discover_type == 2) {
                u.listed = true;
                u.yaraType = rec->yara_type;
                u.suggest = rec->suggest;
                u.ruledesc = rec->ruledesc;
                u.rulename = rec->rulename;
            }
            if (u.retype6 || u.listed) updates.push_back(u);
        }
    }
    for (const DbUpdate& u : updates) {
        if (u.retype6) logdb.UpdateYaratypeByHash(u.hash.c_str(), 6);
        if (u.listed)
            logdb.UpdateBackDoorLogByHash(u.hash.c_str(), u.yaraType, u.suggest.c_str(), u.ruledesc.c_str(),
                                          u.rulename.c_str());
    }
}

struct OneShot {
    CXString hash, key, code;
    std::vector<CXString> files;
};

std::vector<CXString> OneShotKeys() {
    std::vector<CXString> keys;
    CXCriticalSection lock(sg_semOutPut);
    for (auto& [hash, ptr] : g_mapAllOneShortBD.items()) keys.push_back(hash);
    return keys;
}

bool TakeOneShot(const CXString& hash, OneShot& out) {
    CXCriticalSection lock(sg_semOutPut);
    void* ptr = nullptr;
    if (!g_mapAllOneShortBD.Lookup(hash.c_str(), ptr) || !ptr) return false;
    auto* rec = static_cast<one_short_bd_info*>(ptr);
    out.hash = hash;
    out.key = rec->md5;
    out.code = rec->accurate_code;
    for (const CXString& f : rec->files) out.files.push_back(f);
    return true;
}

void ReleaseOneShot(const CXString& hash) {
    CXCriticalSection lock(sg_semOutPut);
    void* ptr = nullptr;
    if (g_mapAllOneShortBD.Lookup(hash.c_str(), ptr)) {
        delete static_cast<one_short_bd_info*>(ptr);
        g_mapAllOneShortBD.RemoveKey(hash.c_str());
    }
}

// A file is changed only through the pinned handling: a file that is no longer the one the scan
// recorded (a directory swapped for a link, the content changed) is left as it is and the
// removal is reported as failed.
CXString AutomaticQuarantine() { return CloudProgramDir() + "/Quarantine"; }

void ChangeAutomatically(const CXString& path, const CXString& hash, RecordedChange change, const CXString& code) {
    QuarantinedAttrs attrs;
    std::string why;
    if (!ChangeRecordedFile(AutomaticQuarantine(), path, hash, change, code, &attrs, &why)) {
        Log(CXString("not removed automatically: ") + EscapeControls(path.c_str()).c_str() + ": " + why.c_str());
        ++g_numAutoRemoveFailed;
        UploadBackDoorInfo(path, hash, BdHandle_RemoveFailed);
        return;
    }
    logdb.SaveQuarantineFile(path.c_str(), hash.c_str(), code.c_str(), 1, &attrs);
    ++g_numAutoDeledOneshortBD;
    UploadBackDoorInfo(path, hash, BdHandle_AutoRemoved);
}

void RemoveFragmentEverywhere(const OneShot& e) {
    for (const CXString& file : e.files) ChangeAutomatically(file, e.hash, RecordedChange::Cut, e.code);
}

// A fragment the cloud has not seen often enough is only an injection of this machine.
void DowngradeOneShot(const OneShot& e) {
    logdb.UpdateYaratypeByHash(e.hash.c_str(), 4);
    g_numOneshortBDInject -= static_cast<int>(e.files.size());
    CXCriticalSection lock(sg_semOutPut);
    if (cfmd_hash_info* rec = cfmd_hash_find(e.hash)) rec->yara_type = 4;
}

// Step 4: every one-shot fragment, by its sighting count at the cloud.
void HandleOneShots() {
    for (const CXString& hash : OneShotKeys()) {
        OneShot e;
        if (!TakeOneShot(hash, e)) continue;
        long times = QueryOneShortTimes(e.key, e.hash);
        if (times > g_nOneshortTreshold && !e.files.empty()) {
            if (g_isRemoveCode)
                RemoveFragmentEverywhere(e);
            else
                logdb.SaveOneShortFile(e.files.front().c_str(), e.hash.c_str(), e.code.c_str());
        } else {
            // Without the service no sighting count confirms the fragment, so it stays a candidate
            // for the automatic cleaning; its code is still kept, so that the operator's own -c
            // can cut exactly what the scan matched.
            if (IsCloudOffline())
                for (const CXString& file : e.files) logdb.SaveOneShortFile(file.c_str(), e.hash.c_str(), e.code.c_str());
            DowngradeOneShot(e);
        }
        ReleaseOneShot(hash);
    }
}

struct Confirmed {
    CXString hash, filename, rulename;
    int discoverType = 0, count = 0, yaraType = 0;
};

std::vector<Confirmed> ConfirmedSnapshot() {
    std::vector<Confirmed> out;
    CXCriticalSection lock(sg_semOutPut);
    for (auto& [hash, ptr] : g_mapAllcfmdHashInfo.items()) {
        auto* rec = static_cast<cfmd_hash_info*>(ptr);
        out.push_back({hash, rec->filename, rec->rulename, rec->discover_type, rec->count, rec->yara_type});
    }
    return out;
}

// A whole-file backdoor's unhandled files are deleted, each once it is verified in the quarantine
// and still holds that content.
void DeleteWholeFileBackdoor(const Confirmed& c) {
    CXStringList files;
    logdb.GetFilesByHash(files, c.hash);
    for (const CXString& path : files) ChangeAutomatically(path, c.hash, RecordedChange::Delete, CXString());
}

}  // namespace

long QueryOneShortTimes(const CXString& hashKey, const CXString& hash) {
    CXString body;
    if (!IsCloudOffline())
        body = GetInternetData(GetCloudSettings()->strCloudHost.c_str(),
                               ("/backdoor/getblacktimes/hash/" + hashKey).c_str());
    CXString msg;
    msg.Format("hash %s has %s times in cloud", hash.c_str(), body.c_str());
    Log(msg);
    return strtol(body.c_str(), nullptr, 10);
}

void SettleOneShots() {
    static std::mutex settling;
    std::lock_guard<std::mutex> lock(settling);
    if (OneShotKeys().empty()) return;
    if (!EnsureQuarantineDir(AutomaticQuarantine())) {
        Log("create dir Quarantine failed!");
        return;
    }
    logdb.InitOneShortFileTable();
    HandleOneShots();
}

void* cfmd_result_handle_thread(void* /*param*/) {
    RetypeWidespreadContents();
    if (!EnsureQuarantineDir(AutomaticQuarantine())) {
        Log("create dir Quarantine failed!");
        return nullptr;
    }
    logdb.InitOneShortFileTable();
    HandleOneShots();
    for (const Confirmed& c : ConfirmedSnapshot()) {
        UploadBackDoorInfos(c.filename, c.hash, c.discoverType, c.count, c.yaraType, c.rulename.c_str());
        if (c.yaraType == 6 && g_isRemoveCode) DeleteWholeFileBackdoor(c);
    }
    return nullptr;
}
