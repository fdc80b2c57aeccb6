// Base64 encoding (RFC 4648, standard alphabet, '=' filler, no line breaks).
#pragma once

#include <cstddef>

#include "kolt/stdcstring.h"

CXString base64_encode(const unsigned char* data, size_t length);
inline CXString base64_encode(const char* data, size_t length) {
    return base64_encode(reinterpret_cast<const unsigned char*>(data), length);
}
