// Per-file, per-hash and summary reports. Every value is quote-doubled where the service
// expects it and percent-encoded per field, so a path or rule name cannot add fields.
#include "cloud/scan_reports.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "cloud/cloud_settings.h"
#include "cloud/feature_update.h"
#include "cloud/form_encode.h"
#include "cloud/socket_http.h"
#include "cloud/task_access.h"
#include "engine/registries.h"
#include "engine/scan_progress.h"

namespace {

void Post(const char* path, const CXString& body) {
    if (IsCloudOffline()) return;
    PostInternetData(GetCloudSettings()->strCloudHost.c_str(), path, ProvenReport(path, body).c_str());
}

CXString MachineField() { return "&mid=" + FormEncode(g_strMid); }

// The run a finding belongs to (its start time, as in log.s3), so the service keeps one row per
// file and run however many reports name the file.
CXString RunField() {
    CXString run;
    run.Format("&run=%lld", static_cast<long long>(g_runStartTime));
    return run;
}

void RefreshStatusBlock(TQuorvelInfo* info, const BDSCAN_CFG* pCfg) {
    info->done_write = 0;
    // Nothing else writes the begin time; without it the duration would be the clock itself.
    if (info->begintime == 0) info->begintime = static_cast<uint32_t>(pCfg->tStartTime);
    info->all_file_count = info->scan_file_count = g_filenum;
    info->endtime = static_cast<uint32_t>(time(nullptr));
    info->backdoorcount = g_backdoorcount;
    info->uploadfailcount = g_uploadfailcount;
    info->responsefailedcount = g_responsefailedcount;
    info->rule_cfrm_count = g_yaraconfirmed;
    info->hash_cfrm_count = g_md5confirmed;
    info->cloud_cfrm_count = g_cloudconfirmed;
    info->finished = 1;
    CXString tasks;
    {
        CXCriticalSection lock(sg_semSuspFile);
        tasks = g_responsefailedtasks;
    }
    memset(info->responsefailedtasks, 0, sizeof(info->responsefailedtasks));
    strncpy(info->responsefailedtasks, tasks.c_str(), sizeof(info->responsefailedtasks) - 1);
    info->AutoDelBackdoor = g_numOneshortDBWhole;
    info->AutoClearBackdoor = g_numOneshortBDInject;
    info->done_write = 1;
}

// "Debian GNU/Linux 13 (trixie), Linux 6.12.9 x86_64": the distribution's own name for itself
// (os-release) and the kernel.
CXString OperatingSystemLine() {
    std::string line;
    std::ifstream release("/etc/os-release");
    for (std::string entry; std::getline(release, entry);) {
        if (entry.rfind("PRETTY_NAME=", 0) != 0) continue;
        line = entry.substr(12);
        if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'')) line = line.substr(1, line.size() - 2);
        break;
    }
    struct utsname kernel {};
    if (uname(&kernel) == 0) {
        if (!line.empty()) line += ", ";
        line += std::string(kernel.sysname) + " " + kernel.release + " " + kernel.machine;
    }
    return CXString(line.substr(0, 200));
}

CXString HostName() {
    char name[256] = {0};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace

void UploadBackDoorInfo(const CXString& filename, const CXString& hash, int bdtype) {
    CXString body;
    body.Format("hash=%s&filename=%s&discover_type=%d", FormEncode(hash).c_str(),
                FormEncode(DoubleQuotes(filename)).c_str(), bdtype);
    Post("/backdoor/upload", body + MachineField());
}

void UploadBackDoorInfos(const CXString& filename, const CXString& hash, int bdtype, int count, int yaratype,
                         const char* rulename) {
    CXString body;
    body.Format("hash=%s&filename=%s&discover_type=%d&count=%d&yara_type=%u&rulename=%s", FormEncode(hash).c_str(),
                FormEncode(DoubleQuotes(filename)).c_str(), bdtype, count, static_cast<unsigned>(yaratype),
                FormEncode(rulename ? rulename : "").c_str());
    Post("/backdoor/upload/newupload", body + RunField() + MachineField());
}

CXString BuildScanSummary(const BDSCAN_CFG* pCfg) {
    const TQuorvelInfo* info = get_scaninfo_mapping();
    CXString p1, p2, p3, p4;
    p1.Format("t=%d&f=%d&tm=%d&a=%d", pCfg->bUpLoadFile, 1, static_cast<int>(info->endtime - info->begintime),
              static_cast<int>(info->all_file_count));
    p2.Format("&s=%d&uf=%d&rf=%d&yf=%d", static_cast<int>(info->backdoorcount),
              static_cast<int>(info->uploadfailcount), static_cast<int>(info->responsefailedcount),
              static_cast<int>(g_yaraconfirmed));
    p3.Format("&mf=%d&cf=%d&md=%d&et=%s", static_cast<int>(g_md5confirmed), static_cast<int>(g_cloudconfirmed),
              g_autoscanmode, FormEncode(info->responsefailedtasks).c_str());
    p4.Format("&yfs=%d&sad=%d&mid=%s", g_numOneshortDBWhole + g_numOneshortBDInject,
              static_cast<int>(g_numAutoDeledOneshortBD), FormEncode(g_strMid).c_str());
    // The files the run scanned with, so the fleet's console can tell which machines lag behind;
    // after the machine identifier, where a service that does not know them passes them over.
    CXString dir = CloudProgramDir();
    CXString versions = "&rulever=" + FormEncode(InstalledRulesVersion(dir)) +
                        "&listver=" + FormEncode(InstalledHashListVersion(dir));
    // Who the machine is to its operator: the host name, the system and this program.
    CXString identity = RunField() + "&host=" + FormEncode(HostName()) + "&os=" + FormEncode(OperatingSystemLine()) +
                        "&prog=" + FormEncode(TEVA_APP_VERSION);
    return p1 + p2 + p3 + p4 + versions + identity;
}

int write_scanner_finish(const BDSCAN_CFG* pCfg) {
    RefreshStatusBlock(get_scaninfo_mapping(), pCfg);
    Post("/vesklog/scanlog", BuildScanSummary(pCfg));
    return 1;
}
