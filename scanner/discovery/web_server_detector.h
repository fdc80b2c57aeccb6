// CWebServerDectector: finds the Apache and Nginx servers running on this machine, reads their
// configurations, and hands back the web roots to scan and the host names they serve.
#pragma once

#include <list>
#include <set>
#include <utility>

#include <sys/types.h>

#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"
#include "kolt/types.h"

// Where detection looks. The defaults are the real system locations; tests point them at
// fixture trees.
struct DiscoveryPaths {
    CXString procRoot = "/proc";
    CXString apacheHttpdConf = "/etc/httpd/conf/httpd.conf";
    CXString apacheDebianConf = "/etc/apache2/apache2.conf";
    CXString apacheHttpdDir = "/etc/httpd";
    CXString apacheDebianDir = "/etc/apache2";
    CXString nginxConf = "/etc/nginx/nginx.conf";
    CXString nginxConfD = "/etc/nginx/conf.d/";
};

class CWebServerDectector {
public:
    enum SeverType {
        ServerType_None = 0,
        ServerType_IIS = 1,
        ServerType_Apache = 2,
        ServerType_Nginx = 4,
    };

    typedef CXStringList WebPathList;
    typedef CXStringList WebHostList;

    struct WebConfigInfo {
        WebPathList webList;   // web roots
        WebHostList hostList;  // host names
    };

    struct WebServerInfo {
        SeverType type = ServerType_None;
        char szPath[4096] = {};  // the server's configuration file, empty when none was found
        WebConfigInfo webinfo;
    };
    typedef std::list<WebServerInfo> WebServerInfoList;

    CWebServerDectector() = default;
    explicit CWebServerDectector(DiscoveryPaths paths) : m_paths(std::move(paths)) {}

    // FALSE when no Apache or Nginx process runs; otherwise TRUE with m_webcfg filled
    // (possibly empty).
    BOOL Start();
    // One entry per qualifying server process, in ascending process id order.
    BOOL DetectServerTypes(WebServerInfoList& list);
    // Runs the server program and picks its configuration file out of what it prints.
    CXString GetDefaultConfigurePath(UINT nServerType, const CXString& cmdapp,
                                     const CXStringList& paramList);

    static BOOL CheckPath(CXString& path);
    static BOOL IsValidHost(const CXString& path);
    static CXStringList UniquePathList(const CXStringList& list);

    // Apache configuration files: ServerRoot, DocumentRoot and ServerName lines.
    BOOL ReadApacheConfig(const char* pszPath, WebConfigInfo& webinfo);
    BOOL ReadApacheConfigDeep(const char* pszPath, WebConfigInfo& webinfo);
    static BOOL ReadApacheConfigCall(void* pParameter, const char* pszFilePath,
                                     const char* pszFileName);
    static BOOL buildApacheValueList(const CXString& line, CXStringList& list);
    static void fixPathString(CXString& s);

    // Nginx configuration files: the files the main file includes, and their server blocks.
    BOOL ReadNginxConfigDir(const char* pszPath, WebConfigInfo& webinfo);
    BOOL ReadNginxConfig(const char* pszPath, WebConfigInfo& webinfo);
    static BOOL ReadNginxHttpConf(void* pParameter, const char* pszFilePath,
                                  const char* pszFileName);
    static WebConfigInfo GetPathFromNgixServerSection(const CXString& s);
    static CXString GetConfigDir(const CXString& s);
    static BOOL IsPathRelative(const char* pszDir);

    // The Apache fallback: the fixed configuration files and directories, in their order.
    void ReadApacheDefaults(WebConfigInfo& webinfo);

    const DiscoveryPaths& Paths() const { return m_paths; }

    WebServerInfoList m_webinfo;  // not filled: Start keeps its findings in m_webcfg
    WebConfigInfo m_webcfg;

private:
    DiscoveryPaths m_paths;
};

// The context of a configuration directory walk.
struct ReadConfigHelper {
    CWebServerDectector* pWeb = nullptr;
    CWebServerDectector::WebConfigInfo* pWebInfo = nullptr;
    // Directories already entered, by device and inode, so a symlink loop ends the descent.
    std::set<std::pair<dev_t, ino_t>>* pVisited = nullptr;
};

// Appends every entry of src to dest, in order.
void AppendWebConfig(CWebServerDectector::WebConfigInfo& dest,
                     const CWebServerDectector::WebConfigInfo& src);
