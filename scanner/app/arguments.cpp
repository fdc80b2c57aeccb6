// handleArguments and showUseage. Each word is compared with the options in a fixed order and
// the first match acts; some words match exactly, the rest in any letter case; a word that
// matches nothing is ignored, and so is an option that needs a value but is the last word.
#include "app/arguments.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "app/colorprint.h"
#include "app/oneshot_commands.h"
#include "app/version.h"
#include "engine/registries.h"
#include "remedy/restore.h"

namespace {

// What the loop does after a word: go on (past the word, or past its value too) or stop.
enum class Next { Word, WordAndValue, Stop };

bool Exact(const char* word, const char* option) { return strcmp(word, option) == 0; }
bool AnyCase(const char* word, const char* option) { return strcasecmp(word, option) == 0; }

void CopyValue(char (&dest)[4096], const char* value) {
    strncpy(dest, value, sizeof dest - 1);
    dest[sizeof dest - 1] = 0;
}

void SetAutoMode(BDSCAN_CFG* pCfg, BOOL bContext) {
    pCfg->nScanMode = SCANMODE_AUTO;
    pCfg->nThreads = 1;
    pCfg->bContext = bContext;
    g_autoscanmode = 1;
}

// A relative name is taken from the directory the program was started in.
std::string FromWorkingDirectory(const char* name) {
    if (name[0] == '/') return name;
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return name;
    return std::string(cwd) + "/" + name;
}

Next RefuseMode(const char* message) {
    CColorPrint().Printf(CColorPrint::ColorText_Red, "%s", message);
    showUseage();
    return Next::Stop;
}

// The one-shot commands that take a value; only called when a value follows the word.
bool HandleValueOption(const char* word, const char* value, BDSCAN_CFG* pCfg, Next* next) {
    if (Exact(word, "-p")) {
        RunExtractCodeCommand(value);
        *next = Next::Stop;
    } else if (Exact(word, "-D")) {
        RunManualHandleCommand(value, 2);
        *next = Next::Stop;
    } else if (Exact(word, "-d")) {
        RunManualHandleCommand(value, 1);
        *next = Next::Stop;
    } else if (Exact(word, "-c")) {
        RunManualHandleCommand(value, 0);
        *next = Next::Stop;
    } else if (Exact(word, "-r")) {
        pCfg->oneShotStatus = RunRestoreCommand(value);
        *next = Next::Stop;
    } else {
        return false;
    }
    return true;
}

Next HandleWord(const char* word, const char* value, BDSCAN_CFG* pCfg) {
    Next next = Next::Word;
    if (value && HandleValueOption(word, value, pCfg, &next)) return next;

    if (Exact(word, "-a")) {
        SetAutoMode(pCfg, 1);
    } else if (Exact(word, "a")) {
        SetAutoMode(pCfg, 0);
    } else if (Exact(word, "-u")) {
        pCfg->bUpLoadFile = 1;
    } else if (Exact(word, "nup")) {
        pCfg->nThreads = 1;
        pCfg->bUpLoadFile = 0;
    } else if (value && Exact(word, "-b")) {
        if (pCfg->nScanMode != SCANMODE_AUTO && pCfg->nScanMode != SCANMODE_DIRS)
            return RefuseMode("-b mode confilict with other mode, bad params...\n");
        pCfg->nScanMode = SCANMODE_DIRS;
        pCfg->scandirs.AddTail(value);
        return Next::WordAndValue;
    } else if (AnyCase(word, "-v")) {
        ShowVersion();
        return Next::Stop;
    } else if (AnyCase(word, "-h")) {
        showUseage();
        return Next::Stop;
    } else if (value && AnyCase(word, "-o")) {
        pCfg->bOutPutTxt = 1;
        CopyValue(pCfg->szOutTxtName, value);
        return Next::WordAndValue;
    } else if (AnyCase(word, "-t")) {
        pCfg->bContext = 1;
    } else if (AnyCase(word, "-noblack")) {
        pCfg->bEnableBlackList = 0;
    } else if (value && AnyCase(word, "-f")) {
        if (pCfg->nScanMode == SCANMODE_DIRS) return RefuseMode("-f mode confilict with other mode, bad params...\n");
        pCfg->nScanMode = SCANMODE_LISTFILE;
        CopyValue(pCfg->szInScanConf, value);
        return Next::WordAndValue;
    } else if (Exact(word, "-m")) {
        pCfg->bMonitor = 1;
    } else if (AnyCase(word, "-w")) {
        pCfg->nScanMode = SCANMODE_DETECT_ONLY;
    } else if (value && Exact(word, "-x")) {
        pCfg->excludeGlobs.emplace_back(value);
        return Next::WordAndValue;
    } else if (value && Exact(word, "-j")) {
        pCfg->jsonReportPath = FromWorkingDirectory(value);
        return Next::WordAndValue;
    }
    return next;
}

// The options added to the original set, listed after its usage text.
void ShowOperatorOptions() {
    printf("\tmore options:\n");
    printf("\t-j FILE \twrite the run's findings and figures as one JSON document to FILE\n");
    printf("\t-r list|ID|all\tlist the quarantined files, or put one or all of them back\n");
    printf("\t-x GLOB \tleave out the files and directories whose path matches GLOB (repeatable)\n");
}

}  // namespace

BOOL handleArguments(int argc, char** argv, BDSCAN_CFG* pCfg) {
    if (argc < 2) return TRUE;
    int i = 1;
    while (i < argc) {
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        switch (HandleWord(argv[i], value, pCfg)) {
            case Next::Stop: return FALSE;
            case Next::WordAndValue: i += 2; break;
            case Next::Word: i += 1; break;
        }
    }
    return TRUE;
}

void showUseage() {
    printf("\n");
    printf("run tevascan in console, program will auto detect you web path \n\n");
    printf("./tevascan \n\n");
    printf("scanning specific dir /YourWebPath \n");
    printf("tevascan -b /var/www/html/(Your WebPath)\n\n");
    printf("scanning specific dir /var/www/html/ and save result to result.txt \n");
    printf("tevascan -b /var/www/html/ -o result.txt \n\n");
    printf("tevascan mode [options]\n");
    printf("\n");
    printf("\tmode canbe:\n");
    printf("\t-a \t\tauto scan mode, default mode\n");
    printf("\n");
    printf("\t-v \t\tshow version\n");
    printf("\n");
    printf("\t-b \t\tspecific scandir by manual\n");
    printf("\n");
    printf("\t-o \t\tXXX.txt  export result to txt file\n");
    printf("\n");
    printf("\t-f \t\tXXXweb.txt  specific your website paths in a file\n");
    printf("\n");
    printf("\t-m \t\tmonitor mode: watch the web paths (detected, -b or -f) and judge every file\n");
    printf("\t   \t\twritten or moved in; SIGTERM stops it, SIGHUP reloads rules and settings\n");
    printf("\n");
    printf("\t-h \t\tshow this for help\n\n");
    ShowOperatorOptions();
}
