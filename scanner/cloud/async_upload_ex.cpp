// The reporter's records and their requests: host report, one-shot fragment report, and the
// lookup-then-upload of confirmed files.
#include "cloud/async_upload_ex.h"

#include <unistd.h>

#include <cstring>

#include "analysis/base64.h"
#include "analysis/hash_key.h"
#include "cloud/cloud_settings.h"
#include "cloud/form_encode.h"
#include "cloud/getmid.h"
#include "cloud/socket_http.h"
#include "cloud/task_access.h"
#include "cloud/zip_util.h"
#include "kolt/xlog.h"
#include "engine/registries.h"
#include "store/log_sqlite.h"

namespace {

template <size_t N>
void CopyField(char (&dst)[N], const char* src) {
    if (!src) return;
    strncpy(dst, src, N - 1);
    dst[N - 1] = '\0';
}

CXString HostListOfDatabase() {
    // Any exception while opening or reading the database yields an empty host list, so the host
    // report is still sent.
    try {
        // The program directory's log.s3 (CLogSQLite::GetDbPath of the running program).
        CLogSQLite db((CloudProgramDir() + "/log.s3").c_str());
        return db.GetHostInfoString();
    } catch (...) {
        return CXString();
    }
}

}  // namespace

BOOL CASyncUploadEx::Create(UINT nMsgCount, UINT nThreadCount) {
    // Every record type is exactly kRecordSize bytes, so one queue slot and one sender buffer fit
    // each of them.
    return CASyncUpload::Create(nMsgCount, kRecordSize, nThreadCount);
}

BOOL CASyncUploadEx::GetMsg(MSG_INFO* pMsg) {
    return CASyncUpload::GetMsg(pMsg);
}

BOOL CASyncUploadEx::UploadMsg(const MSG_INFO* pMsg) {
    // The cast by nMsgType works because every record begins with nMsgType and fills a whole slot;
    // an unknown type returns FALSE, which SenderLoop ignores.
    switch (pMsg->nMsgType) {
        case Msg_OneShort:
            return SendOneShort(*reinterpret_cast<const MSG_ONESHORT*>(pMsg));
        case Msg_ConfirmedFile:
            return SendConfirmedFile(*reinterpret_cast<const MSG_CONFIRMEDFILE*>(pMsg));
        case Msg_HostInfo:
            return SendHostInfo(*reinterpret_cast<const MSG_HOSTINFO*>(pMsg));
        default:
            return FALSE;
    }
}

BOOL CASyncUploadEx::UploadThisHost() {
    char mac[32] = {0};
    char err[32] = {0};
    size_t len = sizeof(mac);
    // The result of getmac is not checked; mac and err start zeroed, and no database name is
    // passed, so szFileName stays empty.
    getmac(mac, &len, err, sizeof(err));
    return UploadHostInfo(mac, GetWritedMid2().c_str(), nullptr);
}

BOOL CASyncUploadEx::UploadHostInfo(const char* pszMac, const char* pszMid, const char* pszDbFileName) {
    MSG_HOSTINFO msg;
    // Zeroing first means unset fields and the pads reach the queue as zero bytes rather than
    // stack contents.
    memset(&msg, 0, sizeof(msg));
    msg.nMsgType = Msg_HostInfo;
    CopyField(msg.szMid, pszMid);
    CopyField(msg.szFileName, pszDbFileName);
    CopyField(msg.szMac, pszMac);
    return Push(&msg, sizeof(msg));
}

BOOL CASyncUploadEx::UploadConfirmedFile(const char* pszFileName, const char* pszHash) {
    MSG_CONFIRMEDFILE msg;
    memset(&msg, 0, sizeof(msg));
    msg.nMsgType = Msg_ConfirmedFile;
    CopyField(msg.szHash, pszHash);
    CopyField(msg.szFileName, pszFileName);
    return Push(&msg, sizeof(msg));
}

BOOL CASyncUploadEx::UploadOneShortBd(const char* pszFileName, const char* pszHash, int yaraType,
                                      const char* pszSuggest) {
    MSG_ONESHORT msg;
    memset(&msg, 0, sizeof(msg));
    msg.nMsgType = Msg_OneShort;
    CopyField(msg.szHash, pszHash);
    CopyField(msg.szFileName, pszFileName);
    msg.yaraType = yaraType;
    CopyField(msg.szSuggest, pszSuggest);
    return Push(&msg, sizeof(msg));
}

BOOL CASyncUploadEx::SendHostInfo(const MSG_HOSTINFO& msg) {
    if (IsCloudOffline()) return FALSE;
    // username and homepage are sent empty; the whole text is base64-encoded and then
    // form-encoded, because base64 output can contain '+', '/' and '='.
    CXString text = "hostlist=" + HostListOfDatabase() + "&mid=" + msg.szMid + "&username=" + "&homepage=" +
                    "&mac=" + msg.szMac;
    CXString body = ProvenReport("/log/uploadhostinfo", "info=" + FormEncode(base64_encode(text.data(), text.size())));
    // Any non-empty response counts as success; an empty one gives FALSE, as the offline case
    // above does.
    return PostInternetData(GetCloudSettings()->strCloudHost.c_str(), "/log/uploadhostinfo", body.c_str()).empty()
               ? FALSE
               : TRUE;
}

BOOL CASyncUploadEx::SendOneShort(const MSG_ONESHORT& msg) {
    CXString body;
    // The identifier comes from g_strMid, not from the record, and the file name passes through
    // DoubleQuotes before it is form-encoded.
    body.Format("hash=%s&filename=%s&yaratype=%d&yarastr=%s&mid=%s", FormEncode(msg.szHash).c_str(),
                FormEncode(DoubleQuotes(msg.szFileName)).c_str(), msg.yaraType, FormEncode(msg.szSuggest).c_str(),
                FormEncode(g_strMid).c_str());
    body = ProvenReport("/vesklog/uploaddelinfo", body);
    return PostInternetData(GetCloudSettings()->strCloudHost.c_str(), "/vesklog/uploaddelinfo", body.c_str()).empty()
               ? FALSE
               : TRUE;
}

BOOL CASyncUploadEx::IsKnownConfirmed(const CXString& hash) {
    // Sender threads share m_sConfirmedHash, so each lookup and each insertion takes m_mutex.
    CXCriticalSection lock(m_mutex);
    return m_sConfirmedHash.count(hash) ? TRUE : FALSE;
}

void CASyncUploadEx::MarkConfirmed(const CXString& hash) {
    CXCriticalSection lock(m_mutex);
    m_sConfirmedHash.insert(hash);
}

BOOL CASyncUploadEx::SendConfirmedFile(const MSG_CONFIRMEDFILE& msg) {
    CXString hash = msg.szHash;
    CXString file = msg.szFileName;
    // Being offline or having an already-confirmed hash counts as done, so no lookup or upload is
    // repeated for the same content.
    if (IsCloudOffline() || IsKnownConfirmed(hash)) return TRUE;
    auto settings = GetCloudSettings();
    CXString key = MakeHashKey(hash);
    CXString answer = PostInternetData(settings->strCloudHost.c_str(), "/backdoor/getblack/", ("list=" + key).c_str());
    // An answer that names the key means the cloud already holds this content; the hash is
    // remembered and nothing is uploaded.
    if (answer.find(key) != std::string::npos) {
        MarkConfirmed(hash);
        return TRUE;
    }
    // The archive goes into the program's temporary directory, named by the hash key.
    CXString zipPath = CloudProgramDir() + "/temp/" + key + ".zip";
    CZipUtil zip;
    if (!zip.Open(zipPath.c_str())) return FALSE;
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) {
        Log("invalid file ", file);
        return FALSE;
    }
    // Only the content that was found confirmed goes out, read once from a checked descriptor.
    if (!zip.AddCheckedFile(file.substr(slash).c_str(), file.c_str(), hash)) {
        Log(file, " add to zip file failed!");
        return FALSE;
    }
    if (zip.Close()) {
        CXString path = "/index/uploadfile/tid/" + key + "/vkey/" + TaskAccessCode(key);
        InternetUploadFile(settings->strFileHost.c_str(), path.c_str(), zipPath.c_str(), 80);
    }
    // The archive is removed and the hash marked confirmed whether or not Close and the upload
    // succeeded, so this object does not send that content again.
    unlink(zipPath.c_str());
    MarkConfirmed(hash);
    return TRUE;
}
