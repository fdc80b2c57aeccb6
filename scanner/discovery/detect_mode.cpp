// The web-root step of the automatic and detection-only modes: detection, the host listing,
// and the host names kept in the scan log database.
#include "discovery/detect_mode.h"

#include <cstdio>

#include "app/colorprint.h"
#include "discovery/web_server_detector.h"
#include "kolt/xlog.h"
#include "store/log_sqlite.h"

namespace {
void ListHosts(CXStringList& hosts) {
    CColorPrint out;
    UINT number = 0;
    for (CXString& host : hosts) {
        // Host names are not directories; only the trailing '/' removal matters here.
        CWebServerDectector::CheckPath(host);
        printf("\t[%u] host(", ++number);
        out.Printf(CColorPrint::ColorText_Green, "%s", host.c_str());
        printf(")\n");
    }
}

void StoreHosts(const CXStringList& hosts) {
    CLogSQLite db;
    db.SaveHostInfo(hosts);
}
}  // namespace

BOOL DetectWebRoots(BDSCAN_CFG* pCfg) {
    CColorPrint out;
    out.Printf(CColorPrint::ColorText_White, "\tRunning Application in auto mode.\n");
    out.Printf(CColorPrint::ColorText_White, "<2> Start detecting webserver path.\n");

    CWebServerDectector detector;
    if (!detector.Start()) {
        out.Printf(CColorPrint::ColorBg_Red, "Detect webserver path, faild, plz check yourserver\n");
        Log("Checking webserver failed, not found webserver path, plz check environment");
        return FALSE;
    }

    pCfg->scandirs = detector.m_webcfg.webList;
    CXStringList hosts = detector.m_webcfg.hostList;
    ListHosts(hosts);
    StoreHosts(hosts);
    return TRUE;
}
