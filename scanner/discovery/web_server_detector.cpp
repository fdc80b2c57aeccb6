// The detection run: which servers run, what their own configurations say, what the fixed
// default locations add, and the de-duplicated result.
#include "discovery/web_server_detector.h"

#include <cstring>

#include "kolt/xlog.h"
#include "kolt/xprocess.h"

namespace {
// A server program answers its version option at once; one that hangs must not stall the run.
constexpr UINT kVersionQueryLimitMs = 10000;

constexpr const char* kApacheConfigKey = "SERVER_CONFIG_FILE=";
constexpr const char* kNginxConfigKey = "--conf-path=";

// Apache prints SERVER_CONFIG_FILE="<path>".
CXString ApacheConfigFromVersion(const CXString& output) {
    size_t key = output.find(kApacheConfigKey);
    if (key == CXString::npos) return CXString();
    size_t start = key + 20;  // past the '=' and the opening quote
    if (start >= output.size()) return CXString();
    size_t end = output.find('"', start);
    return output.substr(start, end == CXString::npos ? CXString::npos : end - start);
}

// Nginx prints --conf-path=<path> among its configure arguments. The path ends at the next
// white space, so a path that ends the output does not keep its line end.
CXString NginxConfigFromVersion(const CXString& output) {
    size_t key = output.find(kNginxConfigKey);
    if (key == CXString::npos) return CXString();
    size_t start = key + strlen(kNginxConfigKey);
    size_t end = output.find_first_of(" \t\r\n", start);
    return output.substr(start, end == CXString::npos ? CXString::npos : end - start);
}

void MoveInto(CWebServerDectector::WebConfigInfo& total, CWebServerDectector::WebConfigInfo& part) {
    AppendWebConfig(total, part);
    part.webList.RemoveAll();
    part.hostList.RemoveAll();
}
}  // namespace

CXString CWebServerDectector::GetDefaultConfigurePath(UINT nServerType, const CXString& cmdapp,
                                                      const CXStringList& paramList) {
    if (nServerType != ServerType_Apache && nServerType != ServerType_Nginx) return CXString();
    CXString output;
    if (!RunShell3(cmdapp.c_str(), paramList, output, kVersionQueryLimitMs)) return CXString();
    return nServerType == ServerType_Apache ? ApacheConfigFromVersion(output)
                                            : NginxConfigFromVersion(output);
}

// The configuration a server prints is usually relative to its server root and so rarely
// found; the fixed locations below are where the distributions keep it.
void CWebServerDectector::ReadApacheDefaults(WebConfigInfo& webinfo) {
    auto readDirectories = [&] {
        if (!ReadApacheConfigDeep(m_paths.apacheHttpdDir.c_str(), webinfo)) {
            ReadApacheConfigDeep(m_paths.apacheDebianDir.c_str(), webinfo);
        }
    };
    if (ReadApacheConfig(m_paths.apacheHttpdConf.c_str(), webinfo)) {
        readDirectories();
    } else if (ReadApacheConfig(m_paths.apacheDebianConf.c_str(), webinfo) &&
               (!webinfo.webList.IsEmpty() || !webinfo.hostList.IsEmpty())) {
        return;
    } else {
        readDirectories();
    }
}

BOOL CWebServerDectector::Start() {
    WebServerInfoList servers;
    if (!DetectServerTypes(servers)) return FALSE;

    WebConfigInfo apache, nginx, total;
    int apacheCount = 0, nginxCount = 0;
    for (WebServerInfo& server : servers) {
        switch (server.type) {
        case ServerType_Apache:
            ++apacheCount;
            if (server.szPath[0] && ReadApacheConfig(server.szPath, server.webinfo)) {
                AppendWebConfig(apache, server.webinfo);
            }
            break;
        case ServerType_Nginx:
            ++nginxCount;
            if (server.szPath[0] && ReadNginxConfigDir(server.szPath, server.webinfo)) {
                AppendWebConfig(nginx, server.webinfo);
            }
            break;
        default:
            XLOG_PRINT(CXLog::LOG_Error, "Unsupport webserver Unknown");
            break;
        }
    }
    MoveInto(total, apache);
    MoveInto(total, nginx);

    if (apacheCount > 0) {
        WebConfigInfo defaults;
        ReadApacheDefaults(defaults);
        MoveInto(total, defaults);
    }
    if (nginxCount > 0) {
        WebConfigInfo defaults;
        ReadNginxConfigDir(m_paths.nginxConf.c_str(), defaults);
        MoveInto(total, defaults);
    }

    m_webcfg.webList = UniquePathList(total.webList);
    m_webcfg.hostList = UniquePathList(total.hostList);
    return TRUE;
}
