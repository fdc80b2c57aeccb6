// Fetching the online profile. The download goes to a temporary name first, so a failed or
// refused transfer never destroys the copy of an earlier run. With an UpdateKey the profile must
// come with the service's signed statement (kind "profile", not older than the one installed).
#include "cloud/online_profile_fetch.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "cloud/cloud_settings.h"
#include "cloud/http_helper.h"
#include "cloud/installed_versions.h"
#include "cloud/update_signature.h"
#include "cloud/update_statement.h"
#include "kolt/xlog.h"

namespace {

// The service keeps profiles under 64 KiB; anything far bigger is no profile.
constexpr size_t kMaxProfileBytes = 1u << 20;

CXString DirectoryOf(const CXString& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? CXString(".") : CXString(path.substr(0, slash));
}

std::string ReadSmallFile(const CXString& path) {
    std::ifstream in(path.c_str(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// TRUE when no UpdateKey is set, or when the downloaded profile carries a valid statement.
bool ProfileIsSigned(const CXString& part, const CXString& dir, uint64_t& version) {
    if (GetCloudSettings()->strUpdateKey.empty()) return true;
    uint64_t installed = InstalledVersion(dir, kUpdateKindProfile);
    if (VerifySignedBytes("/quorvel_online.conf.sig", kUpdateKindProfile, ReadSmallFile(part), installed, version))
        return true;
    Log("online profile refused: the local one is kept");
    return false;
}

}  // namespace

BOOL FetchOnLineProfile(const CXString& target) {
    if (IsCloudOffline()) return FALSE;
    CHttpHelper::HTTP_HELPER_IN in;
    if (!CHttpHelper::CloudRequest("/quorvel_online.conf", in)) return FALSE;
    CXString part = target + ".part";
    size_t size = 0;
    if (!CHttpHelper::DownLoadFile(in, part.c_str(), &size) || size > kMaxProfileBytes) {
        unlink(part.c_str());
        return FALSE;
    }
    CXString dir = DirectoryOf(target);
    uint64_t version = 0;
    if (!ProfileIsSigned(part, dir, version) || rename(part.c_str(), target.c_str()) != 0) {
        unlink(part.c_str());
        return FALSE;
    }
    if (version != 0) RecordInstalledVersion(dir, kUpdateKindProfile, version);
    return TRUE;
}
