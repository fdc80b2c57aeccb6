// The web-root step of the automatic and detection-only modes: detection, the listing of the
// roots with the server and configuration line each came from, the host listing, the servers
// whose roots could not be read, and the host names kept in the scan log database.
#include "discovery/detect_mode.h"

#include <cstdio>
#include <string>

#include "app/colorprint.h"
#include "discovery/web_server_detector.h"
#include "kolt/xlog.h"
#include "store/log_sqlite.h"

namespace {
// Configuration text on a terminal: control bytes shown as \xNN so a hostile file cannot
// drive the terminal.
std::string Printable(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            snprintf(buf, sizeof(buf), "\\x%02x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Origin(const FoundRoot& root) {
    std::string where = root.server + ", " + root.file;
    if (root.line > 0) where += ":" + std::to_string(root.line);
    return Printable(where);
}

void ListRoots(const std::vector<FoundRoot>& roots) {
    CColorPrint out;
    UINT number = 0;
    for (const FoundRoot& root : roots) {
        printf("\t[%u] root(", ++number);
        out.Printf(CColorPrint::ColorText_Green, "%s", Printable(root.path).c_str());
        printf(") from %s\n", Origin(root).c_str());
    }
}

void ListHosts(CXStringList& hosts) {
    CColorPrint out;
    UINT number = 0;
    for (CXString& host : hosts) {
        // Host names are not directories; only the trailing '/' removal matters here.
        CWebServerDectector::CheckPath(host);
        printf("\t[%u] host(", ++number);
        out.Printf(CColorPrint::ColorText_Green, "%s", Printable(host).c_str());
        printf(")\n");
    }
}

void ReportProblems(const std::vector<ServerProblem>& problems) {
    fflush(stdout);
    for (const ServerProblem& p : problems) {
        fprintf(stderr, "warning: %s is running, but its web roots could not be read from %s: %s\n",
                p.server.c_str(), Printable(p.config).c_str(), Printable(p.reason).c_str());
        Log("web roots of " + p.server + " not read from " + p.config + ": " + p.reason);
    }
    fflush(stderr);
}

// A root the configuration names but detection could not resolve: what it holds may be served,
// so the run cannot pass for complete.
void ReportUnresolved(const std::vector<UnresolvedRoot>& unresolved) {
    fflush(stdout);
    for (const UnresolvedRoot& u : unresolved) {
        std::string where = u.file + (u.line > 0 ? ":" + std::to_string(u.line) : std::string());
        fprintf(stderr, "warning: unresolved web root %s of %s at %s: %s\n", Printable(u.value).c_str(),
                u.server.c_str(), Printable(where).c_str(), Printable(u.reason).c_str());
        Log("unresolved web root " + u.value + " of " + u.server + " at " + where + ": " + u.reason);
    }
    fflush(stderr);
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
    pCfg->bRootsIncomplete = !detector.m_problems.empty() || !detector.m_unresolved.empty();
    pCfg->unresolvedRoots = detector.m_unresolved;
    ListRoots(detector.m_roots);
    CXStringList hosts = detector.m_webcfg.hostList;
    ListHosts(hosts);
    ReportProblems(detector.m_problems);
    ReportUnresolved(detector.m_unresolved);
    StoreHosts(hosts);
    return TRUE;
}
