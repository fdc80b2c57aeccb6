// The three small HTTP/1.1 clients on plain sockets: a form POST and a GET that return the
// response body, and the multipart upload of one local file. A host may be "host:port".
#pragma once

#include "kolt/stdcstring.h"

// The boundary of every multipart upload (27 hyphens and 13 digits); the part delimiters put two
// more hyphens in front of it.
inline constexpr char kUploadBoundary[] = "---------------------------2158824364557";

// POST of a form body (sent exactly as given) to post_url; the response body, or the empty text
// when there was no answer (also offline and while the host is suspended).
CXString PostInternetData(const char* szServer, const char* post_url, const char* postdata);
// GET of url; the response body or the empty text.
CXString GetInternetData(const char* szServer, const char* url);
// Sends the local file fileUrl as the form field "fileToUpload" to lpszAddr on lpszServer.
// FALSE when the request could not be sent; TRUE once it went out, whatever the service said
// (its answer shows in the log only).
bool InternetUploadFile(const char* lpszServer, const char* lpszAddr, const char* fileUrl, int port);
