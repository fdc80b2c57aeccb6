// CXSettings: reading, querying, changing and writing settings files.
#include "kolt/xsettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cassert>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kolt/cfree.h"
#include "kolt/xestring.h"
#include "kolt/xlog.h"

namespace {

// Formatted setter values are limited to 31 characters.
template <typename... Args>
CXString FormatValue(const char* fmt, Args... args) {
    // The buffer holds 31 characters and the terminator; the longest number the setters pass, such
    // as -9223372036854775808, has 20 characters, so it is never cut.
    char buf[32];
    snprintf(buf, sizeof buf, fmt, args...);
    return CXString(buf);
}

}  // namespace

CXSettings::CXSettings() {
    // The unnamed section is created first so m_iterRead and m_iterWrite always point into the
    // map; Load and both SwitchSection methods look it up again and rely on it being there.
    m_iterRead = m_mapVal.emplace(CXString(), XSettingSection()).first;
    m_iterWrite = m_iterRead;
}

void CXSettings::LoadLine(char* pszLine, XSETTING_MAP::iterator& current) {
    char* line = XStrTrimA(pszLine);
    // Blank lines and lines starting with ';' or '#' change nothing, not even the current section.
    if (!*line || *line == ';' || *line == '#') return;

    if (*line == '[') {
        // Text after the closing bracket is ignored, so "[net] x" opens section "net".
        char* close = strchr(line + 1, ']');
        if (!close) {
            XLOG_PRINT(CXLog::LOG_Warning, "<%s>:Section name need ']'", "Load");
            return;
        }
        CXString name(line + 1, static_cast<size_t>(close - line - 1));
        auto found = m_mapVal.find(name);
        // A repeated header reopens the earlier section, so its later keys join the first block
        // and keys already present there keep their first values.
        if (found != m_mapVal.end()) {
            XLOG_PRINT(CXLog::LOG_Warning, "<%s>:Section name(%s) repeated, setting may be overide ']'", "Load",
                       name.c_str());
            current = found;
        } else {
            current = m_mapVal.emplace(name, XSettingSection()).first;
        }
        // Moving the read cursor with every header means that after Load the read section is the
        // last one named in the file.
        m_iterRead = current;
        return;
    }

    // Only the first '=' splits, so "url=a=b" gives key "url" and value "a=b".
    char* eq = strchr(line, '=');
    if (!eq) {
        XLOG_PRINT(CXLog::LOG_Warning, "<%s>: section(%s) line(%s) is not of the form key=value, drop it", "Load",
                   current->first.c_str(), line);
        return;
    }
    *eq = 0;
    // The zero written over '=' ends the key text, so both halves can be trimmed in place.
    CXString key(XStrTrimA(line));
    CXString value(XStrTrimA(eq + 1));
    // The first occurrence of a key wins.
    current->second.emplace(std::move(key), std::move(value));
}

// nMaxLine counts characters without the newline; a longer line is dropped whole with a warning,
// not cut.
BOOL CXSettings::Load(const char* pszSettingFile, UINT nMaxLine) {
    assert(pszSettingFile);
    FilePtr fp(fopen(pszSettingFile, "re"));
    if (!fp) return FALSE;

    // Lines before the first header belong to the unnamed section.
    XSETTING_MAP::iterator current = m_mapVal.find(CXString());
    // The constructor always adds the unnamed section, so current is a valid iterator before any
    // header is seen.
    m_iterRead = current;
    CLineBuffer line;
    ssize_t len;
    // getline grows line.data as needed and returns -1 at end of file or on a read error; either
    // ends the loop, and Load still returns TRUE once the file has opened.
    while ((len = getline(&line.data, &line.capacity, fp.get())) >= 0) {
        char* raw = line.data;
        size_t textLen = static_cast<size_t>(len);
        // Only one trailing '\n' is removed before the length check, so "abc\n" counts as 3.
        if (textLen && raw[textLen - 1] == '\n') raw[--textLen] = 0;
        if (textLen > nMaxLine) {
            XLOG_PRINT(CXLog::LOG_Warning, "<%s>: Read setting files while input string too long(%d), drop it", "Load",
                       static_cast<int>(textLen));
            continue;
        }
        // A zero byte inside a line ends its text, as for any C string.
        LoadLine(raw, current);
    }
    return TRUE;
}

// The file is rewritten from scratch from the map, so what is on disk afterwards is exactly the
// sections and keys held in memory.
BOOL CXSettings::Save(const char* pszSettingFile) {
    assert(pszSettingFile);
    // A new file is private to the owner: profiles may hold the service's access token.
    int fd = open(pszSettingFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The 0600 mode applies only when open creates the file; an existing file keeps its
    // permissions and is truncated.
    if (fd < 0) return FALSE;
    FilePtr fp(fdopen(fd, "w"));
    if (!fp) {
        // fdopen failed, so nothing owns the descriptor yet and it must be closed here.
        close(fd);
        return FALSE;
    }
    for (const auto& [name, section] : m_mapVal) {
        // The unnamed section gets no header line, so its keys are written bare.
        if (!name.empty()) fprintf(fp.get(), "[%s]\n", name.c_str());
        for (const auto& [key, value] : section) fprintf(fp.get(), "%s=%s\n", key.c_str(), value.c_str());
    }
    // fclose is called directly so a failure to flush buffered output shows up as FALSE.
    return fclose(fp.release()) == 0;
}

// On an unknown name the read cursor falls back to the unnamed section and FALSE is returned, so
// later reads never use a stale section.
BOOL CXSettings::SwitchSectionRead(const char* pszName) {
    auto found = m_mapVal.find(CXString(pszName));
    if (found == m_mapVal.end()) {
        m_iterRead = m_mapVal.find(CXString());
        return FALSE;
    }
    m_iterRead = found;
    return TRUE;
}

BOOL CXSettings::SwitchSectionWrite(const char* pszName) {
    auto found = m_mapVal.find(CXString(pszName));
    if (found == m_mapVal.end()) {
        m_iterWrite = m_mapVal.find(CXString());
        return FALSE;
    }
    m_iterWrite = found;
    return TRUE;
}

// An existing section is kept as it is: the write cursor still moves to it, but the result is
// FALSE.
BOOL CXSettings::AddSection(const char* pszName) {
    auto [it, created] = m_mapVal.emplace(CXString(pszName), XSettingSection());
    m_iterWrite = it;
    return created ? TRUE : FALSE;
}

const XSettingSection* CXSettings::GetSecionPtrR(const char* pKey) {
    // The text before the first colon names the section: "net:port" reads from section "net",
    // ":port" from the unnamed one, and a key without a colon uses the read cursor.
    const char* colon = strchr(pKey, ':');
    if (!colon) return &m_iterRead->second;
    auto found = m_mapVal.find(CXString(pKey, static_cast<size_t>(colon - pKey)));
    // An unknown section is logged and yields nullptr, which FindValue reports as not found.
    if (found == m_mapVal.end()) {
        XLOG_PRINT(CXLog::LOG_Warning, "<%s>:query(%s), not found\n", "GetSecionPtrR", pKey);
        return nullptr;
    }
    return &found->second;
}

XSettingSection& CXSettings::GetSecionPtrW(const char* pKey) {
    const char* colon = strchr(pKey, ':');
    if (!colon) return m_iterWrite->second;
    // Unlike reading, operator[] creates a missing section here, and the write cursor is left
    // where it was.
    return m_mapVal[CXString(pKey, static_cast<size_t>(colon - pKey))];
}

const CXString* CXSettings::FindValue(const char* pKey) {
    assert(pKey);
    const XSettingSection* section = GetSecionPtrR(pKey);
    if (!section) return nullptr;
    auto found = section->find(CXString(pKey));
    return found == section->end() ? nullptr : &found->second;
}

int CXSettings::GetInt(const char* pKey, int iDefault) {
    const CXString* value = FindValue(pKey);
    int v;
    // sscanf takes the leading number, so "42abc" gives 42, while "abc" or an empty value gives
    // iDefault.
    if (!value || sscanf(value->c_str(), "%d", &v) != 1) return iDefault;
    return v;
}

UINT CXSettings::GetUint(const char* pKey, UINT nDefault) {
    const CXString* value = FindValue(pKey);
    if (!value) return nDefault;
    unsigned v = 0;
    if (sscanf(value->c_str(), "%u", &v) != 1) return 0;
    return v;
}

INT64 CXSettings::GetInt64(const char* pKey, INT64 i64Default) {
    const CXString* value = FindValue(pKey);
    long long v;
    if (!value || sscanf(value->c_str(), "%lld", &v) != 1) return i64Default;
    return v;
}

BOOL CXSettings::GetBoolean(const char* pKey, BOOL bDefault) {
    const CXString* value = FindValue(pKey);
    if (!value) return bDefault;
    const char* v = value->c_str();
    // Only yes, true and ok, in any case, count as true; "1", "on" and "No" all give FALSE, and
    // only a missing key gives bDefault.
    return strcasecmp(v, "Yes") == 0 || strcasecmp(v, "True") == 0 || strcasecmp(v, "Ok") == 0;
}

CXString CXSettings::GetString(const char* pKey, const char* pszDefault) {
    const CXString* value = FindValue(pKey);
    return value ? *value : CXString(pszDefault);
}

BOOL CXSettings::SetValue(const char* pKey, const CXString& value, bool bForce) {
    assert(pKey);
    XSettingSection& section = GetSecionPtrW(pKey);
    auto [it, inserted] = section.emplace(CXString(pKey), value);
    // emplace leaves an existing value in place; bForce overwrites it, but the result is TRUE only
    // when the key was new, so a forced overwrite still returns FALSE.
    if (!inserted && bForce) it->second = value;
    return inserted ? TRUE : FALSE;
}

BOOL CXSettings::SetInt(const char* pKey, int iValue) { return SetValue(pKey, FormatValue("%d", iValue), false); }
BOOL CXSettings::SetUint(const char* pKey, UINT nValue) { return SetValue(pKey, FormatValue("%u", nValue), false); }
BOOL CXSettings::SetInt64(const char* pKey, INT64 i64Value) {
    return SetValue(pKey, FormatValue("%lld", static_cast<long long>(i64Value)), false);
}
// "Yes" and "No" are spellings GetBoolean reads back as TRUE and FALSE.
BOOL CXSettings::SetBoolean(const char* pKey, BOOL bValue) { return SetValue(pKey, bValue ? "Yes" : "No", false); }
BOOL CXSettings::SetString(const char* pKey, const char* pValue) {
    assert(pValue);
    return SetValue(pKey, CXString(pValue), false);
}

BOOL CXSettings::SetIntForce(const char* pKey, int iValue) { return SetValue(pKey, FormatValue("%d", iValue), true); }
BOOL CXSettings::SetUintForce(const char* pKey, UINT nValue) {
    return SetValue(pKey, FormatValue("%u", nValue), true);
}
BOOL CXSettings::SetInt64Force(const char* pKey, INT64 i64Value) {
    return SetValue(pKey, FormatValue("%lld", static_cast<long long>(i64Value)), true);
}
BOOL CXSettings::SetBooleanForce(const char* pKey, BOOL bValue) { return SetValue(pKey, bValue ? "Yes" : "No", true); }
BOOL CXSettings::SetStringForce(const char* pKey, const char* pValue) {
    assert(pValue);
    return SetValue(pKey, CXString(pValue), true);
}
