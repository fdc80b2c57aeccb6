// CASyncUploadEx: the scan's reporter. Three record types of 4400 bytes (host report, one-shot
// fragment, confirmed file) and the requests each one becomes.
#pragma once

#include <set>

#include "cloud/async_upload.h"
#include "kolt/stdcstring.h"
#include "kolt/xsemaphore.h"

class CASyncUploadEx : public CASyncUpload {
public:
    enum MsgType { Msg_OneShort = 0, Msg_ConfirmedFile = 1, Msg_HostInfo = 2 };

    static constexpr UINT kRecordSize = 4400;

    struct MSG_ONESHORT {
        UINT nMsgType;
        char szHash[36];
        char szFileName[4100];
        int yaraType;
        char szSuggest[256];
    };
    struct MSG_CONFIRMEDFILE {
        UINT nMsgType;
        char szHash[36];
        char szFileName[4100];
        char szPad[260];
    };
    struct MSG_HOSTINFO {
        UINT nMsgType;
        char szMid[40];  // the whole 38-character identifier, as every other report carries it
        char szFileName[4100];
        char szMac[18];
        char szHostPad[238];
    };

    using CASyncUpload::Create;
    // Create(nMsgCount, 4400, nThreadCount).
    virtual BOOL Create(UINT nMsgCount, UINT nThreadCount);
    BOOL GetMsg(MSG_INFO* pMsg) override;
    BOOL UploadMsg(const MSG_INFO* pMsg) override;

    BOOL UploadHostInfo(const char* pszMac, const char* pszMid, const char* pszDbFileName);
    // The host report of this machine: its MAC text and identifier.
    BOOL UploadThisHost();
    BOOL UploadConfirmedFile(const char* pszFileName, const char* pszHash);
    BOOL UploadOneShortBd(const char* pszFileName, const char* pszHash, int yaraType, const char* pszSuggest);

private:
    BOOL SendHostInfo(const MSG_HOSTINFO& msg);
    BOOL SendOneShort(const MSG_ONESHORT& msg);
    BOOL SendConfirmedFile(const MSG_CONFIRMEDFILE& msg);
    BOOL IsKnownConfirmed(const CXString& hash);
    void MarkConfirmed(const CXString& hash);

    std::set<CXString> m_sConfirmedHash;
    CXSemMutex m_mutex;
};

static_assert(sizeof(CASyncUploadEx::MSG_ONESHORT) == CASyncUploadEx::kRecordSize);
static_assert(sizeof(CASyncUploadEx::MSG_CONFIRMEDFILE) == CASyncUploadEx::kRecordSize);
static_assert(sizeof(CASyncUploadEx::MSG_HOSTINFO) == CASyncUploadEx::kRecordSize);
