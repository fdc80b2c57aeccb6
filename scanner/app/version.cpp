// Banner and version table.
#include "app/version.h"

#include <cstdio>

#include "kolt/xprocess.h"
#include "kolt/xutils.h"

#ifndef TEVA_APP_VERSION
// Used when the build does not define its own application version.
#define TEVA_APP_VERSION "0.5.5"
#endif

namespace {

constexpr char kArch[] = "x86";
constexpr char kKoltVersion[] = "0.7.2Dev";

// Each value keeps at most 62 characters (a limit of 63 bytes with the terminator).
void SetEntry(int index, VerType type, const char* value) {
    sg_version[index].nVerType = type;
    // The %.62s precision and the 63-byte limit both stop at 62 characters, so a 70-character
    // compiler text keeps its first 62 and szVersionValue stays terminated.
    snprintf(sg_version[index].szVersionValue, 63, "%.62s", value);
}

}  // namespace

// Zero-initialised, so every unfilled entry has type VerType_None; ShowVersion relies on that to
// stop after the filled ones.
VERSION_DESC sg_version[kVersionTableSize] = {};

void FillVersionTable() {
    char app[64];
    snprintf(app, 63, "%s %s", TEVA_APP_VERSION, kArch);
    SetEntry(0, VerType_App, app);
    SetEntry(1, VerType_Compiler, CXUtils::GetCompilerVersion().c_str());
    SetEntry(2, VerType_Kolt, kKoltVersion);
}

void ShowVersion() {
    printf("%s build @ %s\n", CXProcess::GetCurrentExcuteName().c_str(), __DATE__);
    for (const VERSION_DESC& entry : sg_version) {
        const char* label = nullptr;
        switch (entry.nVerType) {
            case VerType_App: label = "Application Version: %s\n"; break;
            case VerType_Compiler: label = "Compiler Version: %s\n"; break;
            case VerType_Kolt: label = "KOLT Version: %s\n"; break;
            case VerType_Os: label = "OS Version: %s\n"; break;
            // The first entry of unknown type, VerType_None included, ends the listing; after
            // FillVersionTable's three entries, index 3 stops it.
            default: return;
        }
        printf(label, entry.szVersionValue);
    }
}

void PrintBanner() {
    printf("\n\n");
    printf("\t\t\t+-+-+-+-+-+-+-+-+-+-+-+\n");
    printf("\t\t\t|T|E|V|A|W|A|T|C|H|E|R|\n");
    printf("\t\t\t+-+-+-+-+-+-+-+-+-+-+-+\n");
    printf("\n");
}

const char* GetQuorvelVer() { return "Linux Version"; }
