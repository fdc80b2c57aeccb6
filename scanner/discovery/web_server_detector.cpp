// The detection run: which servers run, where each one's configuration is, what it says, and
// the de-duplicated result with the servers whose roots could not be read.
#include "discovery/web_server_detector.h"

#include "discovery/config_readers.h"
#include "discovery/server_setups.h"
#include "kolt/xlog.h"

namespace {
// Each case first locates the server's configuration, then reads it; && runs the reader only after
// locating succeeds, and reason comes from whichever step failed.
bool ReadOneServer(const CWebServerDectector::WebServerInfo& server, const DiscoveryPaths& paths,
                   ConfigFindings& findings, std::string& config, std::string& reason) {
    switch (server.type) {
    case CWebServerDectector::ServerType_Apache: {
        ApacheSetup setup;
        return ApacheSetupOf(server, paths, setup, config, reason) && ReadApacheSetup(setup, findings, reason);
    }
    case CWebServerDectector::ServerType_Nginx: {
        NginxSetup setup;
        return NginxSetupOf(server, paths, setup, config, reason) && ReadNginxSetup(setup, findings, reason);
    }
    case CWebServerDectector::ServerType_Tomcat: {
        TomcatSetup setup;
        return TomcatSetupOf(server, setup, config, reason) && ReadTomcatSetup(setup, findings, reason);
    }
    case CWebServerDectector::ServerType_Lighttpd:
        // lighttpd has no setup record: the located file and the process environment go straight
        // to its reader.
        return LighttpdConfigOf(server, paths, config, reason) &&
               ReadLighttpdConfig(config, server.env, findings, reason);
    case CWebServerDectector::ServerType_Caddy: {
        CaddySetup setup;
        // A false result with an empty reason is a Caddy that serves no files, which is not a
        // problem, so it yields true with nothing found.
        if (!CaddySetupOf(server, setup, config, reason)) return reason.empty();
        if (setup.confFile.empty()) {
            findings.AddRoot(config, "caddy", "(command line)", 0);
            return true;
        }
        return ReadCaddySetup(setup, findings, reason);
    }
    case CWebServerDectector::ServerType_PhpFpm: {
        FpmSetup setup;
        return FpmSetupOf(server, setup, config, reason) && ReadFpmSetup(setup, findings, reason);
    }
    default:
        // ServerType_IIS and ServerType_None end up here.
        reason = "this kind of server is not supported";
        return false;
    }
}
}  // namespace

const char* CWebServerDectector::ServerName(SeverType type) {
    switch (type) {
    case ServerType_Apache: return "apache";
    case ServerType_Nginx: return "nginx";
    case ServerType_Tomcat: return "tomcat";
    case ServerType_Lighttpd: return "lighttpd";
    case ServerType_Caddy: return "caddy";
    case ServerType_PhpFpm: return "php-fpm";
    case ServerType_IIS: return "iis";
    default: return "unknown";
    }
}

bool CWebServerDectector::ReadServer(const WebServerInfo& server, ConfigFindings& findings, ServerProblem& problem) {
    std::string config, reason;
    ConfigFindings found;
    // The server's findings go into a local record first, so a server that fails part way adds
    // nothing to the shared findings.
    if (!ReadOneServer(server, m_paths, found, config, reason)) {
        // config may be empty when the configuration could not even be located.
        problem = {ServerName(server.type), config, reason};
        XLOG_PRINT(CXLog::LOG_Error, "%s (process %d): web roots not read from %s: %s", problem.server.c_str(),
                   server.pid, config.c_str(), reason.c_str());
        return false;
    }
    findings.roots.insert(findings.roots.end(), found.roots.begin(), found.roots.end());
    findings.unresolved.insert(findings.unresolved.end(), found.unresolved.begin(), found.unresolved.end());
    for (const std::string& host : found.hosts) findings.AddHost(host);
    return true;
}

// A failing server only adds a problem; the others are still read. FALSE comes only from
// detection, before m_problems is cleared.
BOOL CWebServerDectector::Start() {
    WebServerInfoList servers;
    if (!DetectServerTypes(servers)) return FALSE;

    ConfigFindings total;
    m_problems.clear();
    for (const WebServerInfo& server : servers) {
        ServerProblem problem;
        if (!ReadServer(server, total, problem)) m_problems.push_back(problem);
    }
    // webList is rebuilt from the de-duplicated roots, so it always matches m_roots.
    m_roots = UniqueRoots(total.roots);
    m_unresolved = total.unresolved;
    m_webcfg.webList.RemoveAll();
    m_webcfg.hostList.RemoveAll();
    for (const FoundRoot& root : m_roots) m_webcfg.webList.AddTail(CXString(root.path));
    CXStringList hosts;
    for (const std::string& host : total.hosts) hosts.AddTail(CXString(host));
    m_webcfg.hostList = UniquePathList(hosts);
    return TRUE;
}
