// Suspicious-file upload threads. The queue is claimed under sg_semSuspFile; record fields are
// read and changed under sg_semSuspHash; neither is held across an upload, a poll, a finding
// write or a database call.
#include "cloud/susp_file_upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "cloud/cloud_settings.h"
#include "cloud/http_helper.h"
#include "cloud/socket_http.h"
#include "cloud/susp_hash_lookup.h"
#include "cloud/task_access.h"
#include "cloud/zip_util.h"
#include "engine/registries.h"
#include "engine/scan_record.h"
#include "kolt/xlog.h"
#include "kolt/xsettings.h"
#include "kolt/xthread.h"

namespace {

// How long an idle thread waits for queued records (it wakes at once when one is queued or when
// the last lookup thread ends).
constexpr UINT kIdleWaitMs = 3000;

// "Suspicious file confirmed by the cloud scan: %s\tsuggest: %s", in the GBK code page.
const char kCloudConfirmedLog[] =
    "\xcd\xa8\xb9\xfd\xd4\xc6\xb6\xcb\xc9\xa8\xc3\xe8\xc8\xb7\xc8\xcf\xb5\xc4\xd2\xc9\xcb\xc6\xce\xc4\xbc\xfe\xa3\xba"
    "%s\tsuggest\xa3\xba%s";

struct Member {
    susp_hash_info* rec;
    CXString hash, firstFile;
};

struct Batch {
    DWORD begin = 0, end = 0;
    std::vector<susp_hash_info*> recs;
};

Batch ClaimBatch() {
    Batch b;
    CXCriticalSection lock(sg_semSuspFile);
    b.begin = g_dwSuspFileCurIndex;
    DWORD size = static_cast<DWORD>(g_toUploadSuspHashInfo.GetSize());
    b.end = b.begin + kUploadBatchSize < size ? static_cast<DWORD>(b.begin + kUploadBatchSize) : size;
    g_dwSuspFileCurIndex = b.end;
    for (DWORD i = b.begin; i < b.end; ++i) b.recs.push_back(g_toUploadSuspHashInfo.GetAt(i));
    return b;
}

CXString TempDir() { return CloudProgramDir() + "/temp"; }

// Packs each record's first file under its content hash, from the bytes whose hash was checked;
// the records that made it in. A file that no longer holds the content is left out.
bool BuildArchive(const Batch& b, const CXString& taskId, const CXString& zipPath, std::vector<Member>& added,
                  bool& created) {
    CZipUtil zip;
    created = zip.Open(zipPath.c_str());
    if (!created) return false;
    for (susp_hash_info* rec : b.recs) {
        Member m{rec, {}, {}};
        {
            CXCriticalSection lock(sg_semSuspHash);
            m.hash = rec->hash;
            m.firstFile = rec->files.GetHead();
        }
        if (zip.AddCheckedFile(m.hash.c_str(), m.firstFile.c_str(), m.hash)) {
            added.push_back(m);
        } else {
            CXString msg;
            msg.Format("add file %s to zip file %s failed", m.firstFile.c_str(), taskId.c_str());
            Log(msg);
        }
    }
    if (added.empty()) return false;
    if (!zip.Close()) {
        Log("write zip file failed:", taskId);
        added.clear();
        return false;
    }
    return true;
}

// Polls until the service says the task is done; stops early when the service went silent.
bool PollVerdict(CXString& taskId, std::set<CXString>& names) {
    CXString response;
    UINT interval = GetCloudSettings()->nPollIntervalMs;
    for (int i = 0; i < kVerdictPolls; ++i) {
        CXString host;
        UINT port = 80;
        if (!SplitHostPort(GetCloudSettings()->strCloudHost, 80, host, port) || IsCloudHostSuspended(host, port))
            return false;
        CXThread::Sleep(interval);
        if (get_upload_result(taskId, response, names)) return true;
    }
    return false;
}

void SettleDone(const std::vector<Member>& added, const std::set<CXString>& names) {
    for (const Member& m : added) {
        std::vector<CXString> files;
        CXString suggest, ruledesc, rulename;
        bool confirmed = names.count(m.hash) > 0;
        {
            CXCriticalSection lock(sg_semSuspHash);
            m.rec->flag = confirmed ? 2 : 3;
            for (const CXString& f : m.rec->files) files.push_back(f);
            suggest = m.rec->suggest;
            ruledesc = m.rec->ruledesc;
            rulename = m.rec->rulename;
        }
        if (!confirmed) {
            logdb.SaveSuspFile(m.hash.c_str());
            NotifySuspiciousLeft(files, SuspiciousLeft::Cleared);
            continue;
        }
        for (const CXString& file : files) {
            ++g_cloudconfirmed;
            write_scanner_result(file.c_str(), BDTYPE_CLOUDFILE, m.hash.c_str(), 0, suggest.c_str(), ruledesc.c_str(),
                                 rulename.c_str());
            CXString msg;
            msg.Format(kCloudConfirmedLog, file.c_str(), suggest.c_str());
            Log(msg);
        }
    }
}

void NoteNoVerdict(const CXString& taskId, const std::vector<Member>& added) {
    Log("get upload file result failed");
    g_responsefailedcount += static_cast<int>(added.size());
    {
        CXCriticalSection lock(sg_semSuspFile);
        g_responsefailedtasks += taskId;
    }
    std::vector<CXString> files;
    {
        CXCriticalSection lock(sg_semSuspHash);
        for (const Member& m : added)
            for (const CXString& f : m.rec->files) files.push_back(f);
    }
    NotifySuspiciousLeft(files, SuspiciousLeft::NoVerdict);
}

// One task from claim to settlement; false when the thread must end (no archive possible).
bool RunTask(const Batch& b) {
    CXString msg;
    msg.Format("begin upload file %d-%d", static_cast<int>(b.begin), static_cast<int>(b.end));
    Log(msg);
    if (IsCloudOffline()) {
        // Nothing can be sent: the files count as not uploaded, without archive or waiting.
        g_uploadfailcount += static_cast<int>(b.recs.size());
        return true;
    }
    CXString taskId = BuildTaskId();
    CXString zipPath;
    zipPath.Format("%s%c%s.zip", TempDir().c_str(), '/', taskId.c_str());
    std::vector<Member> added;
    bool created = false;
    if (!BuildArchive(b, taskId, zipPath, added, created)) {
        if (!created) {
            Log("create zip file failed:", taskId);
            return false;
        }
        return true;
    }
    if (upload_zip_file(taskId, zipPath.c_str()))
        Log("upload file successed ", taskId);
    else
        g_uploadfailcount += static_cast<int>(added.size());
    std::set<CXString> names;
    if (PollVerdict(taskId, names)) {
        Log("get upload file reslut yet");
        SettleDone(added, names);
        unlink(zipPath.c_str());
    } else {
        NoteNoVerdict(taskId, added);
    }
    return true;
}

}  // namespace

bool ParseVerdict(const CXString& body, std::set<CXString>& hashlist) {
    static const std::string kFile = "\"file\":\"", kSuggest = "\"suggest\":\"";
    size_t pos = 0;
    for (;;) {
        size_t at = body.find(kFile, pos);
        if (at == std::string::npos || at == 0) break;
        size_t start = at + kFile.size();
        size_t quote = body.find('"', start);
        if (quote == std::string::npos) break;
        hashlist.insert(CXString(body.substr(start, quote - start)));
        pos = quote + 1;
        size_t sug = body.find(kSuggest, pos);
        if (sug != std::string::npos && sug != 0) {
            size_t sugEnd = body.find('"', sug + kSuggest.size());
            if (sugEnd == std::string::npos) break;
            pos = sugEnd + 1;
        }
    }
    size_t done = body.find("\"done\"");
    return done != std::string::npos && done > 0;
}

bool get_upload_result(CXString& strGuid, CXString& /*response*/, std::set<CXString>& hashlist) {
    CXString path = "/backdoor/get-scan-files/tid/" + strGuid + "/vkey/" + TaskAccessCode(strGuid);
    Log("request url:", path);
    CHttpHelper::HTTP_HELPER_IN in;
    std::string body;
    if (!CHttpHelper::CloudRequest(path.c_str(), in) || !CHttpHelper::GetText(in, body) || body.size() < 6)
        return false;
    Log("get result :", body);
    return ParseVerdict(body, hashlist);
}

bool upload_zip_file(CXString strGuid, const char* pszPath) {
    CXString conf = CloudProgramDir() + "/pmx.conf";
    CLOUD_SETTINGS s;
    CXString host, addr;
    UINT port = 80;
    if (LoadCloudSettings(conf.c_str(), s)) {
        host = s.strServerHost;
        port = s.nServerPort;
        addr = s.strServerAddr;
    } else {
        Log("upload zip file while, read file failed of", conf);
    }
    CXString path = addr + "/" + strGuid + "/vkey/" + TaskAccessCode(strGuid);
    return InternetUploadFile(host.c_str(), path.c_str(), pszPath, static_cast<int>(port));
}

void* susp_file_upload_thread(void* /*param*/) {
    sg_semCSuspFile.Take();
    mkdir(TempDir().c_str(), 0700);
    for (;;) {
        Batch b = ClaimBatch();
        if (b.recs.empty()) {
            if (g_hashuploading) {
                sg_semCSuspFile.WaitForTake(kIdleWaitMs);
                continue;
            }
            // The lookups are over; one more claim takes what they queued before ending.
            b = ClaimBatch();
            if (b.recs.empty()) break;
        }
        if (!RunTask(b)) break;
    }
    return nullptr;
}
