// CWebServerDectector: finds the web servers running on this machine (Apache, Nginx, Tomcat,
// lighttpd, Caddy, and PHP-FPM masters, whose pools name the code they run), reads each one's configuration as it was started, and hands back the web
// roots to scan with where each was learnt, the host names served, and every server whose
// roots could not be read.
#pragma once

#include <list>
#include <string>
#include <vector>

#include "discovery/config_files.h"
#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"
#include "kolt/types.h"

// Where detection looks. The defaults are the real system locations; tests point them at
// fixture trees. The configuration files are used only for a server whose own program cannot
// be asked (it is not owned by root, or it is gone).
struct DiscoveryPaths {
    CXString procRoot = "/proc";
    CXString apacheRoots[2] = {"/etc/apache2", "/etc/httpd"};
    CXString nginxConf = "/etc/nginx/nginx.conf";
    CXString nginxPrefix = "/usr/share/nginx";
    CXString lighttpdConf = "/etc/lighttpd/lighttpd.conf";
    std::string passwdFile = "/etc/passwd";  // home directories, for Apache's UserDir
};

// A server whose roots could not be read, and why.
struct ServerProblem {
    std::string server;
    std::string config;
    std::string reason;
};

class CWebServerDectector {
public:
    enum SeverType {
        ServerType_None = 0,
        ServerType_IIS = 1,
        ServerType_Apache = 2,
        ServerType_Nginx = 4,
        ServerType_Tomcat = 8,
        ServerType_Lighttpd = 16,
        ServerType_Caddy = 32,
        ServerType_PhpFpm = 64,
    };

    typedef CXStringList WebPathList;
    typedef CXStringList WebHostList;

    struct WebConfigInfo {
        WebPathList webList;   // web roots
        WebHostList hostList;  // host names
    };

    // One running server: its process, command line and environment, and the program that may
    // be asked about its built-in settings (empty when it is not trustworthy).
    struct WebServerInfo {
        SeverType type = ServerType_None;
        int pid = 0;
        std::vector<std::string> args;
        Environment env;
        std::string workDir;
        std::string program;
    };
    typedef std::list<WebServerInfo> WebServerInfoList;

    CWebServerDectector() = default;
    explicit CWebServerDectector(DiscoveryPaths paths) : m_paths(std::move(paths)) {}

    // FALSE when no web server runs; otherwise TRUE with m_webcfg, m_roots and m_problems
    // filled (the lists possibly empty).
    BOOL Start();
    // One entry per running server (an Apache's children and an Nginx's workers are the
    // server their parent is), in ascending process id order.
    BOOL DetectServerTypes(WebServerInfoList& list);
    // Reads one server's configuration into findings; false with the problem otherwise.
    bool ReadServer(const WebServerInfo& server, ConfigFindings& findings, ServerProblem& problem);

    static BOOL CheckPath(CXString& path);
    static BOOL IsValidHost(const CXString& path);
    // De-duplicated: a path below another path of the list (a whole-component prefix) is
    // covered by it. Descending order.
    static CXStringList UniquePathList(const CXStringList& list);
    // The same for roots with their origins: the first origin of each kept path stays.
    static std::vector<FoundRoot> UniqueRoots(const std::vector<FoundRoot>& roots);
    static const char* ServerName(SeverType type);

    const DiscoveryPaths& Paths() const { return m_paths; }

    WebConfigInfo m_webcfg;
    std::vector<FoundRoot> m_roots;  // the roots of m_webcfg.webList with where they came from
    std::vector<ServerProblem> m_problems;
    std::vector<UnresolvedRoot> m_unresolved;  // roots named but not resolved, in the order met

private:
    DiscoveryPaths m_paths;
};

// True when inner is outer or lies below it, by whole path components.
bool PathCovers(const std::string& outer, const std::string& inner);
