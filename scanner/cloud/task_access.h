// Task ids and access codes of the upload and verdict requests. The access token itself never
// leaves the process: requests carry MD5(token + task id) only.
#pragma once

#include "kolt/stdcstring.h"

// A fresh task id: 32 upper-case hex digits from a random GUID.
CXString BuildTaskId();
// The access code of a task: lower-case MD5 hex of the access token followed by the task id.
CXString TaskAccessCode(const CXString& taskId);
