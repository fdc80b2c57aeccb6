// Bringing the rule file static.dat and the hash list vul.dat up to date from the cloud service
// at program start. A file is replaced only when the download matches the announced digest and
// the service's signed statement for it (update_statement.h) verifies with the configured
// UpdateKey, names the same kind of file, and is not older than the installed version; a rule
// file must also load. Nothing here stops the program.
#pragma once

#include "kolt/stdcstring.h"
#include "kolt/types.h"

// One updatable file.
struct _PMX_UPD_VUL {
    CXString TmpDbFileName;  // download target in the temporary directory
    CXString PmxDbFileName;  // the installed file
    CXString LocalVersion;   // MD5 hex of the local copy ("" when missing or empty)
    CXString UpdName;        // the file's id at the service: "4" rules, "6" hash-list package
};
typedef _PMX_UPD_VUL PmxUpdVul;

// Outcomes of one file.
enum UpdOutcome {
    Upd_Ok = 0,           // up to date, or updated
    Upd_NoVersion = 1,    // the version query gave no answer
    Upd_NoDownload = 2,   // the download failed or delivered 0 bytes
    Upd_BadDigest = 3,    // digest or signature does not match (or could not be checked)
    Upd_InstallFail = 4,  // copying the rules or unpacking the list failed
};

struct FEATURE_UPDATE_RESULT {
    int nRuleOutcome = Upd_NoVersion;
    int nListOutcome = Upd_NoVersion;
    int nErr = 0;    // rule outcome + 256 * list outcome
    int nErrno = 0;  // system error of a failed rule-file copy
    BOOL bReported = FALSE;
};

// The version (digest) the service announces for a file id; TRUE when it answered non-empty.
bool GetRemoteFileVer(CXString updfile, CXString& ver);
// Unpacks the package into its own directory and installs its member named like lpszFile's
// last component as lpszFile (replaced in one rename). lasterr is not written.
bool UnzipTmpFile(const char* tmpZip, const char* lpszFile, unsigned long& lasterr);
// MD5 hex of a whole file, "" for a missing or empty file.
CXString FileDigestHex(const char* pszPath);
// The versions of the rule file and the hash list in a program directory, as the service
// announces them: the MD5 of the installed rule file and of the hash-list package kept in the
// temporary directory ("" when there is none).
CXString InstalledRulesVersion(const CXString& programDir);
CXString InstalledHashListVersion(const CXString& programDir);

// The update of the program directory's two files; sends the failure report with mid when a
// file failed. Offline it does nothing.
FEATURE_UPDATE_RESULT UpdateFeatureLibIn(const CXString& programDir, const CXString& mid);
// The update of the running program's files (called once at start).
void UpdateBdScanFeatureLib();
