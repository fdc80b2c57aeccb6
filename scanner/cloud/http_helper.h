// CHttpHelper: GET of a text and GET into a file over libcurl, with connect and total time
// limits, HTTP only, bounded sizes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "kolt/stdcstring.h"
#include "kolt/types.h"

class CHttpHelper {
public:
    enum HTTP_METHOD { HTTP_Get = 0, HTTP_Post = 1 };

    struct HTTP_HELPER_IN {
        std::string host;
        UINT nPort = 80;
        std::string uri;  // path and query, beginning with "/"
        HTTP_METHOD method = HTTP_Get;
        std::string postdata;  // not used
        int statusCode = 0;    // not filled
    };

    struct DOWNLOD_PARAM1 {
        size_t nTotalSize = 0;
        FILE* fp = nullptr;
    };
    struct DOWNLOD_PARAM2 {
        size_t nTotalSize = 0;
        std::string content;
    };

    static int Install();
    static void Uninstall();
    // TRUE with the whole body (whatever the HTTP status) in retText; FALSE leaves it unchanged.
    static BOOL GetText(HTTP_HELPER_IN& input, std::string& retText);
    // TRUE when the whole body was written to pszFileName (created or truncated). A failed
    // transfer removes the partial file. A file that cannot be created sends no request.
    static BOOL DownLoadFile(HTTP_HELPER_IN& input, const char* pszFileName, size_t* pnFileSize);

    // The request for uri on the cloud service host (CloudHost with its port); FALSE offline.
    static BOOL CloudRequest(const char* pszUri, HTTP_HELPER_IN& input);
};
