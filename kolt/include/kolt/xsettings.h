// CXSettings: a settings file of [section] headers and key=value lines, read into memory,
// queried and changed with typed getters and setters, and written back sorted.
//
// Syntax read by Load: lines longer than the caller's limit are dropped; lines are trimmed;
// blank lines and lines starting with ';' or '#' are comments; "[name]" starts a section
// (text after ']' is ignored, a repeated header continues the earlier section); any other
// line is key=value split at the first '=' with both sides trimmed; the first value of a key
// wins. Save writes the unnamed section's keys, then each section as "[name]" and its keys,
// all in byte order, nothing else.
//
// A key holding ':' addresses the section named before its first ':' (the whole key stays the
// key inside it); other keys use the current read section (getters) or write section (setters).
#pragma once

#include <map>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

typedef std::map<CXString, CXString> XSettingSection;
typedef std::map<CXString, XSettingSection> XSETTING_MAP;

class CXSettings {
public:
    CXSettings();
    CXSettings(const CXSettings&) = delete;
    CXSettings& operator=(const CXSettings&) = delete;
    virtual ~CXSettings() = default;

    // Adds the file's content to what the object holds. FALSE only when it cannot be opened.
    BOOL Load(const char* pszSettingFile, UINT nMaxLine);
    // Replaces the file's content with the layout above. FALSE when it cannot be written.
    BOOL Save(const char* pszSettingFile);

    // TRUE and switch when the section exists; otherwise switch to the unnamed section, FALSE.
    BOOL SwitchSectionRead(const char* pszName);
    BOOL SwitchSectionWrite(const char* pszName);
    // Creates the section when missing (TRUE) and makes it the write section either way.
    BOOL AddSection(const char* pszName);

    int GetInt(const char* pKey, int iDefault);
    // A present value that is not a number reads as 0, whatever the default.
    UINT GetUint(const char* pKey, UINT nDefault);
    INT64 GetInt64(const char* pKey, INT64 i64Default);
    // "Yes", "True" or "Ok" in any case are TRUE, every other present value FALSE.
    BOOL GetBoolean(const char* pKey, BOOL bDefault);
    CXString GetString(const char* pKey, const char* pszDefault);

    // Insert only: TRUE when the key was new, FALSE (and no change) when present.
    BOOL SetInt(const char* pKey, int iValue);
    BOOL SetUint(const char* pKey, UINT nValue);
    BOOL SetInt64(const char* pKey, INT64 i64Value);
    BOOL SetBoolean(const char* pKey, BOOL bValue);
    BOOL SetString(const char* pKey, const char* pValue);

    // Write in any case: TRUE when the key was new, FALSE when an old value was replaced.
    BOOL SetIntForce(const char* pKey, int iValue);
    BOOL SetUintForce(const char* pKey, UINT nValue);
    BOOL SetInt64Force(const char* pKey, INT64 i64Value);
    BOOL SetBooleanForce(const char* pKey, BOOL bValue);
    BOOL SetStringForce(const char* pKey, const char* pValue);

    const XSETTING_MAP& GetAll() const { return m_mapVal; }

private:
    // The section a getter reads pKey from, or nullptr when a qualified section is missing.
    const XSettingSection* GetSecionPtrR(const char* pKey);
    // The section a setter writes pKey into; a qualified section is created.
    XSettingSection& GetSecionPtrW(const char* pKey);
    const CXString* FindValue(const char* pKey);
    BOOL SetValue(const char* pKey, const CXString& value, bool bForce);
    void LoadLine(char* pszLine, XSETTING_MAP::iterator& current);

    XSETTING_MAP m_mapVal;
    XSETTING_MAP::iterator m_iterRead;
    XSETTING_MAP::iterator m_iterWrite;
};
