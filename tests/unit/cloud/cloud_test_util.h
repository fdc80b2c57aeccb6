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
