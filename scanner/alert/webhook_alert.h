// The webhook alert: the JSON report posted to an http or https URL through libcurl.
#pragma once

#include <string>

// Posts json to url (Content-Type application/json); false with why when the request fails or
// the answer is not a 2xx status. Redirects are not followed; certificates are checked.
bool PostJson(const std::string& url, const std::string& json, std::string& why, long timeoutMs = 30000);
