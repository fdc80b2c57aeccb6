// Helpers shared by the cloud client tests: log capture, request pieces, settings.
#pragma once

#include <cstdio>
#include <string>

#include "kolt/xlog.h"

// Captures the Log lines written while it lives.
class LogCapture {
public:
    LogCapture() : m_saved(CXLog::m_sfpLog), m_level(CXLog::m_snDefaultDbgLevel) {
        m_fp = tmpfile();
        CXLog::m_sfpLog = m_fp;
        CXLog::m_snDefaultDbgLevel = CXLog::LOG_Debug;
    }
    ~LogCapture() {
        CXLog::m_sfpLog = m_saved;
        CXLog::m_snDefaultDbgLevel = m_level;
        fclose(m_fp);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() {
        fflush(m_fp);
        rewind(m_fp);
        std::string out;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), m_fp)) > 0) out.append(buf, n);
        return out;
    }

private:
    FILE* m_fp;
    FILE* m_saved;
    int m_level;
};

inline std::string RequestBody(const std::string& request) {
    size_t pos = request.find("\r\n\r\n");
    return pos == std::string::npos ? "" : request.substr(pos + 4);
}
inline std::string RequestLine(const std::string& request) { return request.substr(0, request.find("\r\n")); }

#include <set>
#include <vector>

#include "store/log_sqlite.h"
#include "support/test_tempdir.h"

// Points the process-wide database at a file of this test process (opened once: the database
// object remembers which tables it created) and empties the findings for a new run.
inline void UseTestDatabase() {
    static TempDir dir;
    static bool opened = false;
    if (!opened) {
        logdb.close();
        logdb.open(dir.file("log.s3").c_str());
        opened = true;
    }
    std::vector<_backdoor_info> last;
    std::set<CXString> lastSusp;
    logdb.InitBackDoorTable(last, lastSusp);
}
