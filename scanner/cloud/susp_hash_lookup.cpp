// Suspicious-hash lookup threads. Every read or change of a record happens under sg_semSuspHash
// (the scan workers keep adding files to claimed records); no lock is held across the request,
// the rule scan or a finding write.
#include "cloud/susp_hash_lookup.h"

#include <atomic>
#include <cassert>

#include "cloud/cloud_settings.h"
#include "cloud/decoded_rescan.h"
#include "cloud/form_encode.h"
#include "cloud/socket_http.h"
#include "engine/registries.h"
#include "engine/scan_record.h"
#include "kolt/xlog.h"

namespace {

// How long an idle thread waits for new records (it wakes at once when one is registered or
// when the scan run hands back its tokens).
constexpr UINT kIdleWaitMs = 2000;

// Lookup threads still running; the last one to end tells the upload threads.
std::atomic<int> s_runningLookups{0};

std::atomic<SuspiciousLeftListener> s_leftListener{nullptr};

struct Claimed {
    susp_hash_info* rec;
    CXString hash, key, firstFile;
};

struct Batch {
    DWORD begin = 0, end = 0;
    std::vector<Claimed> items;
};

Batch ClaimBatch() {
    Batch b;
    CXCriticalSection lock(sg_semSuspHash);
    b.begin = g_dwSuspHashCurIndex;
    b.end = static_cast<DWORD>(g_allSuspHashInfo.GetSize());
    // A bounded batch keeps the request under the service's form-body limit; the rest of the
    // entries are claimed by the next round.
    if (b.end - b.begin > kMaxLookupBatchKeys) b.end = b.begin + kMaxLookupBatchKeys;
    g_dwSuspHashCurIndex = b.end;
    for (DWORD i = b.begin; i < b.end; ++i) {
        susp_hash_info* rec = g_allSuspHashInfo.GetAt(i);
        b.items.push_back({rec, rec->hash, rec->md5, rec->files.IsEmpty() ? CXString() : rec->files.GetHead()});
    }
    return b;
}

// The record's files and texts, copied under its lock after flag was set.
struct Settled {
    std::vector<CXString> files;
    CXString suggest, ruledesc, rulename;
    int yaratype = 0;
};

Settled SetFlag(susp_hash_info* rec, int flag) {
    Settled s;
    CXCriticalSection lock(sg_semSuspHash);
    rec->flag = flag;
    for (const CXString& f : rec->files) s.files.push_back(f);
    s.suggest = rec->suggest;
    s.ruledesc = rec->ruledesc;
    s.rulename = rec->rulename;
    s.yaratype = rec->yaratype;
    return s;
}

void ConfirmByLookup(const Claimed& c) {
    Settled s = SetFlag(c.rec, 1);
    for (const CXString& file : s.files) {
        ++g_md5confirmed;
        write_scanner_result(file.c_str(), BDTYPE_CLOUDHASH, c.hash.c_str(), 0, s.suggest.c_str(), s.ruledesc.c_str(),
                             s.rulename.c_str());
        CXString msg;
        msg.Format("md5 cloud confirmed suspfile:%s\tsuggest:%s", file.c_str(), s.suggest.c_str());
        Log(msg);
    }
}

// The deep handler has recorded a finding for the content: take it over (flag 4).
bool ConfirmByDecodedRules(const Claimed& c) {
    CXString suggest, rulename;
    int yaratype = 0;
    {
        CXCriticalSection lock(sg_semOutPut);
        deep_check_hash_info* deep = deep_hash_find(c.hash);
        if (!deep) return false;
        suggest = deep->suggest;
        yaratype = deep->yara_type;
        rulename = deep->rulename;
    }
    {
        CXCriticalSection lock(sg_semSuspHash);
        c.rec->suggest = suggest;
        c.rec->yaratype = yaratype;
        c.rec->rulename = rulename;
    }
    Settled s = SetFlag(c.rec, 4);
    for (const CXString& file : s.files) {
        ++g_yaraconfirmed;
        write_scanner_result(file.c_str(), BDTYPE_DECODE, c.hash.c_str(), s.yaratype, s.suggest.c_str(),
                             s.ruledesc.c_str(), s.rulename.c_str());
        CXString msg;
        msg.Format("phpdecode confirmed suspfile:%s\tsuggest:%s", file.c_str(), s.suggest.c_str());
        Log(msg);
    }
    return true;
}

void QueueForUpload(const Claimed& c) {
    {
        CXCriticalSection lock(sg_semSuspFile);
        g_toUploadSuspHashInfo.Add(c.rec);
    }
    sg_semCSuspFile.Give();
    Log("need upload filehash:" + c.hash + "\tone file:" + c.firstFile);
}

void SettleOne(const Claimed& c, const CXString& answer, const SUSP_THREAD_PARAMS& p) {
    if (!answer.empty() && answer.find(c.key) != std::string::npos) {
        ConfirmByLookup(c);
        return;
    }
    write_scanner_result(c.firstFile.c_str(), BDTYPE_NONE, c.hash.c_str(), 0, "", "");
    if (g_PhpDecodeOn && RescanDecodedPhp(p.pRuels, p.pCfg, c.firstFile) && ConfirmByDecodedRules(c)) return;
    if (g_sLastSuspFile.count(c.hash)) {
        NotifySuspiciousLeft(SetFlag(c.rec, 3).files, SuspiciousLeft::Cleared);
        return;
    }
    if (p.pCfg->bUpLoadFile)
        QueueForUpload(c);
    else
        NotifySuspiciousLeft(SetFlag(c.rec, 3).files, SuspiciousLeft::Cleared);
}

void LookUpBatch(const Batch& b, const SUSP_THREAD_PARAMS& p) {
    std::vector<CXString> keys;
    for (const Claimed& c : b.items) keys.push_back(c.key);
    CXString body = BuildLookupBody(keys);
    CXString msg;
    msg.Format("black request %d-%d:%s", static_cast<int>(b.begin), static_cast<int>(b.end), body.c_str());
    Log(msg);
    // Offline the lookup is skipped and the batch goes on as unanswered.
    CXString answer;
    if (!IsCloudOffline())
        answer = PostInternetData(GetCloudSettings()->strCloudHost.c_str(), "/backdoor/getblack/", body.c_str());
    Log("black request result:", answer);
    for (const Claimed& c : b.items) SettleOne(c, answer, p);
}

void EndLookupThread() {
    if (--s_runningLookups == 0) {
        g_hashuploading = false;
        // Wake the idle upload threads: nothing more will be queued.
        for (int i = 0; i < 3; ++i) sg_semCSuspFile.Give();
    }
}

}  // namespace

void SetSuspiciousLeftListener(SuspiciousLeftListener listener) { s_leftListener = listener; }

void NotifySuspiciousLeft(const std::vector<CXString>& files, SuspiciousLeft how) {
    if (SuspiciousLeftListener listener = s_leftListener.load()) listener(files, how);
}

CXString BuildLookupBody(const std::vector<CXString>& keys) {
    CXString list;
    for (size_t i = 0; i < keys.size(); ++i) {
        if (i) list += '|';
        list += keys[i];
    }
    return "list=" + FormEncode(list);
}

void* susp_hash_upload_thread(void* param) {
    assert(param && "param");
    const SUSP_THREAD_PARAMS& p = *static_cast<SUSP_THREAD_PARAMS*>(param);
    assert(p.pRuels && "pRuels");
    ++s_runningLookups;
    sg_semCSuspHash.Take();
    for (;;) {
        Batch b = ClaimBatch();
        if (!b.items.empty()) {
            LookUpBatch(b, p);
            continue;
        }
        if (g_scanrunning) {
            sg_semCSuspHash.WaitForTake(kIdleWaitMs);
            continue;
        }
        // Scanning is over: one more claim picks up what was registered before it ended.
        b = ClaimBatch();
        if (b.items.empty()) break;
        LookUpBatch(b, p);
    }
    EndLookupThread();
    return nullptr;
}
