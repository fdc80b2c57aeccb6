// Cloud host settings, request time limits and the memory of hosts that failed.
#include "cloud/cloud_settings.h"

#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "kolt/xprocess.h"
#include "kolt/xsettings.h"

namespace {

// Guards both g_settings and g_programDir.
std::mutex g_settingsLock;
// Pointer to const: a caller keeps its snapshot unchanged even after SetCloudSettings replaces the
// shared one.
std::shared_ptr<const CLOUD_SETTINGS> g_settings;
CXString g_programDir;

// A lock of its own, so failure bookkeeping never waits on a settings load.
std::mutex g_failLock;
// "host:port" -> the moment from which the host may be asked again.
std::map<std::string, std::chrono::steady_clock::time_point> g_failedHosts;

// ("files", 8080) gives "files:8080", so one host name on two ports is tracked as two hosts.
std::string HostKey(const CXString& host, UINT port) {
    return std::string(host) + ":" + std::to_string(port);
}

UINT ReadMs(CXSettings& conf, const char* pszKey, UINT nDefaultMs) {
    // The file holds seconds; 0 or garbage keeps the default.
    UINT seconds = conf.GetUint(pszKey, nDefaultMs / 1000);
    // The default goes in as seconds (5000 ms asks with 5); a file value of 30 returns 30000,
    // while 0 returns the millisecond default unchanged.
    return seconds ? seconds * 1000 : nDefaultMs;
}

}  // namespace

BOOL SplitHostPort(const CXString& strHost, UINT nDefaultPort, CXString& host, UINT& port) {
    if (strHost.empty()) return FALSE;
    // The last colon is taken, so "files:8080" splits into "files" and 8080.
    size_t colon = strHost.rfind(':');
    if (colon == std::string::npos) {
        host = strHost;
        port = nDefaultPort;
        return TRUE;
    }
    std::string digits = strHost.substr(colon + 1);
    // ":80", "files:" and a port of more than five or non-digit characters are refused before any
    // conversion.
    if (colon == 0 || digits.empty() || digits.size() > 5 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return FALSE;
    unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
    // Five digits can still exceed the range: "70000" and "0" fail here. host and port are written
    // only on the TRUE paths.
    if (value == 0 || value > 65535) return FALSE;
    host = strHost.substr(0, colon);
    port = static_cast<UINT>(value);
    return TRUE;
}

BOOL LoadCloudSettings(const char* pszConfFile, CLOUD_SETTINGS& out) {
    // Reset first, so a file that cannot be loaded leaves every default, CloudHost empty, that is
    // offline.
    out = CLOUD_SETTINGS{};
    CXSettings conf;
    if (!conf.Load(pszConfFile, 512)) return FALSE;
    conf.SwitchSectionRead("CloudScanner");
    out.strCloudHost = conf.GetString("CloudHost", "");
    out.strCloudHost.Trim();
    out.strFileHost = conf.GetString("FileHost", out.strCloudHost.c_str());
    CXString cloudHost;
    UINT cloudPort = 80;
    // SplitHostPort leaves cloudPort untouched on failure, so an invalid CloudHost gives an empty
    // ServerHost default and a ServerPort default of 80.
    if (!SplitHostPort(out.strCloudHost, 80, cloudHost, cloudPort)) cloudHost.clear();
    out.strServerHost = conf.GetString("ServerHost", cloudHost.c_str());
    out.nServerPort = static_cast<UINT>(conf.GetInt("ServerPort", static_cast<int>(cloudPort)));
    out.strServerAddr = conf.GetString("ServerAddr", "/index/uploadfile/tid");
    out.strAccessToken = conf.GetString("AccessToken", "");
    out.strUpdateKey = conf.GetString("UpdateKey", "");
    out.nConnectTimeoutMs = ReadMs(conf, "ConnectTimeout", out.nConnectTimeoutMs);
    out.nRequestTimeoutMs = ReadMs(conf, "RequestTimeout", out.nRequestTimeoutMs);
    out.nUploadTimeoutMs = ReadMs(conf, "UploadTimeout", out.nUploadTimeoutMs);
    out.nDownloadTimeoutMs = ReadMs(conf, "DownloadTimeout", out.nDownloadTimeoutMs);
    out.nRetryAfterMs = ReadMs(conf, "RetryAfter", out.nRetryAfterMs);
    // Read in milliseconds without ReadMs, so a value of 0 is kept as 0.
    out.nPollIntervalMs = conf.GetUint("PollIntervalMs", out.nPollIntervalMs);
    return TRUE;
}

CXString CloudProgramDir() {
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        // The lock is dropped before GetAppPath; an empty override falls back to the running
        // program's path.
        if (!g_programDir.empty()) return g_programDir;
    }
    return GetAppPath();
}

void SetCloudProgramDir(const CXString& dir) {
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_programDir = dir;
}

std::shared_ptr<const CLOUD_SETTINGS> GetCloudSettings() {
    {
        std::lock_guard<std::mutex> lock(g_settingsLock);
        if (g_settings) return g_settings;
    }
    // Loading happens outside the lock, so two first callers may both read the file; the first to
    // store wins and both return that one. A failed load yields the defaults.
    auto loaded = std::make_shared<CLOUD_SETTINGS>();
    LoadCloudSettings((CloudProgramDir() + "/pmx.conf").c_str(), *loaded);
    std::lock_guard<std::mutex> lock(g_settingsLock);
    if (!g_settings) g_settings = loaded;
    return g_settings;
}

void SetCloudSettings(const CLOUD_SETTINGS& settings) {
    // The copy is built before locking, keeping the critical section to the pointer swap.
    auto copy = std::make_shared<const CLOUD_SETTINGS>(settings);
    std::lock_guard<std::mutex> lock(g_settingsLock);
    g_settings = copy;
}

BOOL IsCloudOffline() {
    // The first call loads the settings when none are stored yet.
    return GetCloudSettings()->strCloudHost.empty() ? TRUE : FALSE;
}

BOOL IsCloudHostSuspended(const CXString& host, UINT port) {
    std::lock_guard<std::mutex> lock(g_failLock);
    auto it = g_failedHosts.find(HostKey(host, port));
    if (it == g_failedHosts.end()) return FALSE;
    if (std::chrono::steady_clock::now() >= it->second) {
        // An expired entry is removed on the check itself, so the host is asked again.
        g_failedHosts.erase(it);
        return FALSE;
    }
    return TRUE;
}

void NoteCloudHostFailure(const CXString& host, UINT port) {
    // The deadline comes from the current settings; a repeated failure overwrites the entry and so
    // pushes the deadline out again.
    auto until = std::chrono::steady_clock::now() +
                 std::chrono::milliseconds(GetCloudSettings()->nRetryAfterMs);
    std::lock_guard<std::mutex> lock(g_failLock);
    g_failedHosts[HostKey(host, port)] = until;
}

void NoteCloudHostSuccess(const CXString& host, UINT port) {
    std::lock_guard<std::mutex> lock(g_failLock);
    g_failedHosts.erase(HostKey(host, port));
}

void ResetCloudHostFailures() {
    std::lock_guard<std::mutex> lock(g_failLock);
    g_failedHosts.clear();
}
