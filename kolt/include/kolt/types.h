// Plain integer types and the BOOL convention shared by every module.
#pragma once

#include <cstdint>

typedef int32_t BOOL;
typedef uint32_t UINT;
typedef uint8_t BYTE;
typedef uint32_t DWORD;
typedef uint64_t UINT64;
typedef int64_t INT64;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifndef MAX_PATH
#define MAX_PATH 4096
#endif
