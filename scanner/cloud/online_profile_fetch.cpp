// Fetching the online profile. The download goes to a temporary name first, so a failed
// transfer never destroys the copy of an earlier run.
#include "cloud/online_profile_fetch.h"

#include <cstdio>
#include <unistd.h>

#include "cloud/cloud_settings.h"
#include "cloud/http_helper.h"

BOOL FetchOnLineProfile(const CXString& target) {
    if (IsCloudOffline()) return FALSE;
    CHttpHelper::HTTP_HELPER_IN in;
    if (!CHttpHelper::CloudRequest("/quorvel_online.conf", in)) return FALSE;
    CXString part = target + ".part";
    size_t size = 0;
    if (!CHttpHelper::DownLoadFile(in, part.c_str(), &size)) return FALSE;
    if (rename(part.c_str(), target.c_str()) != 0) {
        unlink(part.c_str());
        return FALSE;
    }
    return TRUE;
}
