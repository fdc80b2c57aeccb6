// The start banner, the version table shown by -v, and the edition text.
#pragma once

#include "kolt/types.h"

enum VerType : UINT {
    VerType_None = 0,
    VerType_App = 1,
    VerType_Compiler = 2,
    VerType_Kolt = 3,
    VerType_Os = 4,
};

struct VERSION_DESC {
    UINT nVerType;
    char szVersionValue[64];
};

inline constexpr int kVersionTableSize = 10;
extern VERSION_DESC sg_version[kVersionTableSize];

// Fills the application, compiler and foundation-library entries.
void FillVersionTable();
// "/tevascan build @ <date>" and one line per filled entry, up to the first empty one.
void ShowVersion();
void PrintBanner();
// The edition text reported by the feature-library update.
const char* GetQuorvelVer();
