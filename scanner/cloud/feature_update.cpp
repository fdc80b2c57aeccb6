// The feature-library update: version query, download, digest and signature check, install.
#include "cloud/feature_update.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "analysis/file_name.h"
#include "cloud/cloud_settings.h"
#include "cloud/http_helper.h"
#include "cloud/installed_versions.h"
#include "cloud/task_access.h"
#include "cloud/unzip_util.h"
#include "cloud/update_signature.h"
#include "cloud/update_statement.h"
#include "engine/registries.h"
#include "engine/yara_rules.h"
#include "kolt/cfree.h"
#include "kolt/xlog.h"

namespace {

constexpr const char* kRulesFile = "static.dat";
constexpr const char* kHashListFile = "vul.dat";
constexpr const char* kHashListPackage = "vul.zip";

CXString TempPath(const CXString& dir, const char* name) { return dir + "/temp/" + name; }

PmxUpdVul Describe(const CXString& dir, const char* tmpName, const char* installed, const char* id,
                   bool versionFromTmp) {
    PmxUpdVul d;
    d.TmpDbFileName = TempPath(dir, tmpName);
    d.PmxDbFileName = dir + "/" + installed;
    // The hash list's version is that of the package kept in the temporary directory.
    d.LocalVersion = FileDigestHex(versionFromTmp ? d.TmpDbFileName.c_str() : d.PmxDbFileName.c_str());
    d.UpdName = id;
    return d;
}

// Copies src next to dst and renames it over dst, so dst is either the old or the new file.
bool ReplaceFile(const char* src, const char* dst, int& err) {
    std::string tmp = std::string(dst) + ".upd-XXXXXX";
    int out = mkstemp(tmp.data());
    if (out < 0) {
        err = errno;
        return false;
    }
    FilePtr in(fopen(src, "rb"));
    bool ok = in != nullptr;
    char buf[65536];
    size_t n;
    while (ok && (n = fread(buf, 1, sizeof(buf), in.get())) > 0) ok = write(out, buf, n) == static_cast<ssize_t>(n);
    if (ok && in && ferror(in.get())) ok = false;
    if (ok) ok = fchmod(out, 0644) == 0 && fsync(out) == 0;
    if (!ok) err = errno ? errno : EIO;
    if (close(out) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok && rename(tmp.c_str(), dst) != 0) {
        err = errno;
        ok = false;
    }
    if (!ok) unlink(tmp.c_str());
    return ok;
}

// What a signed download must prove beside its digest: its kind, and a version not older than
// the one installed.
struct SignedKind {
    CXString programDir;
    const char* kind;
    uint64_t installed = 0;
    uint64_t version = 0;  // of the checked download
};

// Steps 3 and 4 of a file: download into the temporary directory and check it.
int FetchAndCheck(const PmxUpdVul& d, const CXString& remoteVer, SignedKind& signedKind) {
    unlink(d.TmpDbFileName.c_str());
    CHttpHelper::HTTP_HELPER_IN in;
    size_t size = 0;
    if (!CHttpHelper::CloudRequest(("/protectclient/info/?t=d&f=" + d.UpdName).c_str(), in) ||
        !CHttpHelper::DownLoadFile(in, d.TmpDbFileName.c_str(), &size) || size == 0)
        return Upd_NoDownload;
    CXString digest = FileDigestHex(d.TmpDbFileName.c_str());
    if (digest.empty() || digest != remoteVer) return Upd_BadDigest;
    signedKind.installed = InstalledVersion(signedKind.programDir, signedKind.kind);
    if (!VerifySignedFile(("/protectclient/info/?t=s&f=" + d.UpdName).c_str(), signedKind.kind,
                          d.TmpDbFileName.c_str(), signedKind.installed, signedKind.version))
        return Upd_BadDigest;
    return Upd_Ok;
}

// A rule file the rule engine cannot load is never installed: the scan would run without rules.
bool LoadsAsRules(const char* pszPath) {
    CYaraLibrary yara;
    YR_RULES* raw = nullptr;
    if (yara.Status() != ERROR_SUCCESS || yr_rules_load(pszPath, &raw) != ERROR_SUCCESS) return false;
    YrRules rules(raw);
    return true;
}

int UpdateRules(const PmxUpdVul& d, SignedKind& signedKind, int& nErrno) {
    CXString remote;
    if (!GetRemoteFileVer(d.UpdName, remote)) return Upd_NoVersion;
    if (remote == d.LocalVersion) return Upd_Ok;
    int outcome = FetchAndCheck(d, remote, signedKind);
    if (outcome != Upd_Ok) return outcome;
    if (!LoadsAsRules(d.TmpDbFileName.c_str())) {
        Log("update refused: the rule file does not load");
        return Upd_InstallFail;
    }
    int err = 0;
    if (!ReplaceFile(d.TmpDbFileName.c_str(), d.PmxDbFileName.c_str(), err)) {
        nErrno = err;
        return Upd_InstallFail;
    }
    RecordInstalledVersion(signedKind.programDir, signedKind.kind, signedKind.version);
    return Upd_Ok;
}

int UpdateHashList(const PmxUpdVul& d, SignedKind& signedKind) {
    CXString remote;
    if (!GetRemoteFileVer(d.UpdName, remote)) return Upd_NoVersion;
    if (remote == d.LocalVersion) return Upd_Ok;
    int outcome = FetchAndCheck(d, remote, signedKind);
    if (outcome != Upd_Ok) {
        // A refused package must not serve as the local version of the next run.
        if (outcome == Upd_BadDigest) unlink(d.TmpDbFileName.c_str());
        return outcome;
    }
    unsigned long lasterr = 0;
    if (!UnzipTmpFile(d.TmpDbFileName.c_str(), d.PmxDbFileName.c_str(), lasterr)) return Upd_InstallFail;
    RecordInstalledVersion(signedKind.programDir, signedKind.kind, signedKind.version);
    return Upd_Ok;
}

void SendFailureReport(const CXString& mid, int err, int nErrno) {
    CXString query;
    // The edition text "Linux Version" carries its blank percent-encoded.
    query.Format("&mid=%s&entver=%s&type=fileupdfailed&err=%d&errno=%d", mid.c_str(), "Linux%20Version", err, nErrno);
    CXString uri = "/install.html?" + ProvenReport("/install.html", query);
    CHttpHelper::HTTP_HELPER_IN in;
    std::string ignored;
    if (CHttpHelper::CloudRequest(uri.c_str(), in)) CHttpHelper::GetText(in, ignored);
}

}  // namespace

CXString FileDigestHex(const char* pszPath) {
    CXString digest;
    if (!pszPath || !fileoperator.GetBigFileHash(pszPath, digest)) return CXString();
    return digest;
}

CXString InstalledRulesVersion(const CXString& programDir) {
    return FileDigestHex((programDir + "/" + kRulesFile).c_str());
}

CXString InstalledHashListVersion(const CXString& programDir) {
    return FileDigestHex(TempPath(programDir, kHashListPackage).c_str());
}

bool GetRemoteFileVer(CXString updfile, CXString& ver) {
    ver.clear();
    CHttpHelper::HTTP_HELPER_IN in;
    std::string body;
    if (!CHttpHelper::CloudRequest(("/protectclient/info/?t=v&f=" + updfile).c_str(), in) ||
        !CHttpHelper::GetText(in, body))
        return false;
    ver = body;
    return !ver.empty();
}

bool UnzipTmpFile(const char* tmpZip, const char* lpszFile, unsigned long& /*lasterr*/) {
    if (!tmpZip || !lpszFile) return false;
    std::string zip = tmpZip, target = lpszFile;
    size_t slash = zip.rfind('/');
    std::string dir = slash == std::string::npos ? "." : zip.substr(0, slash);
    size_t tslash = target.rfind('/');
    std::string unpacked = dir + "/" + (tslash == std::string::npos ? target : target.substr(tslash + 1));
    {
        CUnZipUtil unzip;
        if (!unzip.Open(tmpZip)) return false;
        // A copy left from an earlier run must never be taken for this package's member.
        unlink(unpacked.c_str());
        unzip.ExtraToDir(dir.c_str());
    }
    struct stat st;
    if (stat(unpacked.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    int err = 0;
    bool copied = ReplaceFile(unpacked.c_str(), lpszFile, err);
    bool removed = unlink(unpacked.c_str()) == 0;
    return copied && removed;
}

FEATURE_UPDATE_RESULT UpdateFeatureLibIn(const CXString& programDir, const CXString& mid) {
    FEATURE_UPDATE_RESULT r;
    if (IsCloudOffline()) {
        r.nRuleOutcome = r.nListOutcome = Upd_Ok;
        return r;
    }
    // The downloads land in the temporary directory; a first run creates it.
    mkdir((programDir + "/temp").c_str(), 0700);
    PmxUpdVul rules = Describe(programDir, kRulesFile, kRulesFile, "4", false);
    PmxUpdVul list = Describe(programDir, kHashListPackage, kHashListFile, "6", true);
    SignedKind rulesKind{programDir, kUpdateKindRules};
    SignedKind listKind{programDir, kUpdateKindHashList};
    r.nRuleOutcome = UpdateRules(rules, rulesKind, r.nErrno);
    r.nListOutcome = UpdateHashList(list, listKind);
    r.nErr = r.nRuleOutcome + 256 * r.nListOutcome;
    if (r.nErr != 0) {
        SendFailureReport(mid, r.nErr, r.nErrno);
        r.bReported = TRUE;
    }
    return r;
}

void UpdateBdScanFeatureLib() {
    UpdateFeatureLibIn(CloudProgramDir(), g_strMid);
}
