// Task ids and access codes of the upload and verdict requests, and the codes that end every
// report. The access token itself never leaves the process: requests carry codes derived from it.
#pragma once

#include <string>
#include <string_view>

#include "kolt/stdcstring.h"

// A fresh task id: 32 upper-case hex digits from a random GUID.
CXString BuildTaskId();
// The access code of a task: lower-case MD5 hex of the access token followed by the task id.
CXString TaskAccessCode(const CXString& taskId);
// The hex HMAC-SHA256, keyed with the token, of the path, a line feed and the text; the service
// recomputes it with the same function.
std::string ReportCode(std::string_view token, std::string_view path, std::string_view text);
// A report's text (form body or query) followed by "&vkey=" and its code: the hex HMAC-SHA256,
// keyed with the access token, of the request path, a line feed and the text.
CXString ProvenReport(const char* pszPath, const CXString& text);
