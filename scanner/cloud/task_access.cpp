// Task ids from GUIDs and access codes from the shared token.
#include "cloud/task_access.h"

#include "analysis/md5.h"
#include "cloud/cloud_settings.h"
#include "kolt/xutils.h"

CXString BuildTaskId() {
    GUID g = CXUtils::BuildGuid();
    CXString id;
    id.Format("%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1],
              g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return id;
}

CXString TaskAccessCode(const CXString& taskId) {
    return md5(std::string(GetCloudSettings()->strAccessToken) + std::string(taskId));
}
