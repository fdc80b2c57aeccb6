// Where the cloud service lives and how long the scanner waits for it: the host settings of
// pmx.conf, the time limits of every request, and the short memory of hosts that did not answer
// (so a silent service costs a scan one time limit, not one per request).
#pragma once

#include <memory>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

struct CLOUD_SETTINGS {
    CXString strCloudHost;    // "host" or "host:port"; empty means offline
    CXString strFileHost;     // confirmed-file uploads; CloudHost when not set
    CXString strServerHost;   // suspicious-file uploads (host part only)
    UINT nServerPort = 80;
    CXString strServerAddr = "/index/uploadfile/tid";
    CXString strAccessToken;  // never logged
    CXString strUpdateKey;    // Base64 Ed25519 public key; empty: downloads are never installed
    UINT nConnectTimeoutMs = 5000;
    UINT nRequestTimeoutMs = 10000;   // form posts, GETs, lookups, reports
    UINT nUploadTimeoutMs = 60000;    // file uploads
    UINT nDownloadTimeoutMs = 120000; // rule file and hash list downloads
    UINT nRetryAfterMs = 120000;      // how long a host that failed is left alone
    UINT nPollIntervalMs = 1000;      // pause before each verdict poll
};

// Reads the section "CloudScanner" of the settings file; keys that are missing keep the defaults
// above (ServerHost and ServerPort default to CloudHost's host and port, FileHost to CloudHost).
// FALSE when the file cannot be read (the defaults, that is offline mode, apply then).
BOOL LoadCloudSettings(const char* pszConfFile, CLOUD_SETTINGS& out);

// The settings of this process: loaded once from pmx.conf in the program directory on first use,
// unless SetCloudSettings was called before.
std::shared_ptr<const CLOUD_SETTINGS> GetCloudSettings();
void SetCloudSettings(const CLOUD_SETTINGS& settings);
// Offline mode: no CloudHost. Nothing is sent and nothing waits for the service.
BOOL IsCloudOffline();

// Splits "host" or "host:port"; the port is nDefaultPort when none is given. FALSE when the text
// is empty or its port is not a number from 1 to 65535.
BOOL SplitHostPort(const CXString& strHost, UINT nDefaultPort, CXString& host, UINT& port);

// The directory that holds the running program, without a trailing '/'.
CXString CloudProgramDir();
// The program directory the cloud code works in; the running program's unless set (tests).
void SetCloudProgramDir(const CXString& dir);

// Hosts that failed to connect or to answer in time are skipped for nRetryAfterMs.
BOOL IsCloudHostSuspended(const CXString& host, UINT port);
void NoteCloudHostFailure(const CXString& host, UINT port);
void NoteCloudHostSuccess(const CXString& host, UINT port);
void ResetCloudHostFailures();
