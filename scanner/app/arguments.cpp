// handleArguments and showUseage. The words are read in two rounds: the first checks every word
// against the options (some match exactly, the rest in any letter case) and collects the
// settings, so that the order of the words never changes what a run does; the second runs the
// first one-shot command, if there is one.
#include "app/arguments.h"

#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

#include <string>

#include "app/absolute_path.h"
#include "app/colorprint.h"
#include "app/exit_status.h"
#include "app/oneshot_commands.h"
#include "app/version.h"
#include "engine/registries.h"
#include "kolt/xescape.h"
#include "remedy/restore.h"

namespace {

bool Exact(const char* word, const char* option) { return strcmp(word, option) == 0; }
bool AnyCase(const char* word, const char* option) { return strcasecmp(word, option) == 0; }

// At most 4095 bytes are copied and a zero byte always ends the field, so a longer value is cut
// rather than overrunning the 4096-byte setting.
void CopyValue(char (&dest)[4096], const char* value) {
    strncpy(dest, value, sizeof dest - 1);
    dest[sizeof dest - 1] = 0;
}

// These are commands that do one job and end the run instead of scanning. Only the first one named
// runs.
enum class OneShot { None, Extract, Clean, Delete, DeleteAll, Restore, Version, Help };

// What the words ask for, before anything acts.
struct Request {
    // dirs, listFile and detectOnly record which scan modes were asked for, so that SettleMode can
    // refuse a combination only after every word has been read.
    bool dirs = false, listFile = false, detectOnly = false, automatic = false;
    OneShot oneShot = OneShot::None;
    const char* oneShotValue = nullptr;
};

// Options that take the next word as their value.
struct ValueOption {
    const char* name;
    bool anyCase;
};
// Each option here consumes the next word even if it starts with a dash, so "-o -x" writes the
// report to a file named "-x". Only -o and -f match in any letter case: "-O" is accepted, but "-B"
// is refused as unknown.
constexpr ValueOption kValueOptions[] = {{"-p", false}, {"-D", false}, {"-d", false}, {"-c", false},
                                         {"-r", false}, {"-b", false}, {"-o", true},  {"-f", true},
                                         {"-x", false}, {"-j", false}};

// The table only decides whether a word takes a value. ApplyValueOption matches the word again to
// act on it, so a new value option has to be added to both.
const ValueOption* FindValueOption(const char* word) {
    for (const ValueOption& o : kValueOptions)
        if (o.anyCase ? AnyCase(word, o.name) : Exact(word, o.name)) return &o;
    return nullptr;
}

// fmt must hold exactly one %s, and the word is printed through EscapeControls. stderr is flushed
// before the usage text goes to stdout, so the complaint comes first when both streams reach one
// terminal.
int RefuseWord(const char* fmt, const char* word) {
    fprintf(stderr, fmt, EscapeControls(word).c_str());
    fflush(stderr);
    showUseage();
    return kExitError;
}

// The message is printed twice: plain on stderr, then in red through CColorPrint, followed by the
// usage text.
int RefuseModes(const char* message) {
    fprintf(stderr, "tevascan: %s", message);
    CColorPrint().Printf(CColorPrint::ColorText_Red, "%s", message);
    showUseage();
    return kExitError;
}

// For example, "-p a.php -c b.php" only writes the rendering of a.php. The value of -c is consumed
// but never used.
void NoteOneShot(Request& req, OneShot kind, const char* value) {
    if (req.oneShot != OneShot::None) return;  // the first one-shot command is the one that runs
    req.oneShot = kind;
    req.oneShotValue = value;
}

// An option with its value; false when the word is none of them.
void ApplyValueOption(const char* word, const char* value, BDSCAN_CFG* pCfg, Request& req) {
    if (Exact(word, "-p")) {
        NoteOneShot(req, OneShot::Extract, value);
    } else if (Exact(word, "-D")) {
        NoteOneShot(req, OneShot::DeleteAll, value);
    } else if (Exact(word, "-d")) {
        NoteOneShot(req, OneShot::Delete, value);
    } else if (Exact(word, "-c")) {
        NoteOneShot(req, OneShot::Clean, value);
    } else if (Exact(word, "-r")) {
        NoteOneShot(req, OneShot::Restore, value);
    } else if (Exact(word, "-b")) {
        // -b may repeat, and each use adds one root. The root is made absolute as it is read.
        req.dirs = true;
        pCfg->scandirs.AddTail(CXString(AbsoluteByName(value)));
    } else if (AnyCase(word, "-o")) {
        // Unlike the -b and -j values, the -o name and the -f list path are copied as typed.
        pCfg->bOutPutTxt = 1;
        CopyValue(pCfg->szOutTxtName, value);
    } else if (AnyCase(word, "-f")) {
        req.listFile = true;
        CopyValue(pCfg->szInScanConf, value);
    } else if (Exact(word, "-x")) {
        pCfg->excludeGlobs.emplace_back(value);
    } else if (Exact(word, "-j")) {
        pCfg->jsonReportPath = AbsoluteByName(value);
    }
}

// A word without a value; false when it is no option at all.
bool ApplyFlag(const char* word, BDSCAN_CFG* pCfg, Request& req) {
    // "-a" and "a" differ only in bContext: -a asks at the end whether to clean, while a never
    // asks.
    if (Exact(word, "-a")) {
        req.automatic = true;
        pCfg->bContext = 1;
        g_autoscanmode = 1;
    } else if (Exact(word, "a")) {
        // Automatic and unattended: no cleaning question.
        req.automatic = true;
        pCfg->bContext = 0;
        g_autoscanmode = 1;
    } else if (Exact(word, "-u")) {
        pCfg->bUpLoadFile = 1;
    } else if (Exact(word, "nup")) {
        // Flags are applied in word order, so whichever of -u and nup comes last decides
        // bUpLoadFile.
        pCfg->nThreads = 1;
        pCfg->bUpLoadFile = 0;
    } else if (AnyCase(word, "-v")) {
        // -v and -h are one-shot commands too, so "-h -v" only shows the help.
        NoteOneShot(req, OneShot::Version, nullptr);
    } else if (AnyCase(word, "-h")) {
        NoteOneShot(req, OneShot::Help, nullptr);
    } else if (AnyCase(word, "-t")) {
        pCfg->bContext = 1;
    } else if (AnyCase(word, "-noblack")) {
        pCfg->bEnableBlackList = 0;
    } else if (Exact(word, "--full")) {
        pCfg->bFullScan = 1;
    } else if (Exact(word, "-m")) {
        pCfg->bMonitor = 1;
    } else if (AnyCase(word, "-w")) {
        req.detectOnly = true;
    } else {
        return false;
    }
    return true;
}

// The -b, -f and -w modes exclude each other whatever their order; -a only names the default.
std::optional<int> SettleMode(const Request& req, BDSCAN_CFG* pCfg) {
    // The refusals come before any mode is set. "-b x -f list" and "-w -b x" fail in either order,
    // while -a never conflicts.
    if (req.dirs && req.listFile) return RefuseModes("-f mode confilict with other mode, bad params...\n");
    if (req.detectOnly && (req.dirs || req.listFile))
        return RefuseModes("-b mode confilict with other mode, bad params...\n");
    if (req.dirs) {
        pCfg->nScanMode = SCANMODE_DIRS;
    } else if (req.listFile) {
        pCfg->nScanMode = SCANMODE_LISTFILE;
    } else if (req.detectOnly) {
        pCfg->nScanMode = SCANMODE_DETECT_ONLY;
    } else {
        pCfg->nScanMode = SCANMODE_AUTO;
    }
    // One worker is forced only when no -b, -f or -w chose another mode. "-a -b /srv" keeps the
    // configured thread count.
    if (req.automatic && pCfg->nScanMode == SCANMODE_AUTO) pCfg->nThreads = 1;
    return std::nullopt;
}

// The return value of each command becomes the exit status. -v and -h always exit clean.
int RunOneShot(const Request& req) {
    switch (req.oneShot) {
        case OneShot::Version: ShowVersion(); return kExitClean;
        case OneShot::Help: showUseage(); return kExitClean;
        case OneShot::Extract: return RunExtractCodeCommand(req.oneShotValue);
        case OneShot::Clean: return RunManualHandleCommand(req.oneShotValue, 0);
        case OneShot::Delete: return RunManualHandleCommand(req.oneShotValue, 1);
        case OneShot::DeleteAll: return RunManualHandleCommand(req.oneShotValue, 2);
        case OneShot::Restore: return RunRestoreCommand(req.oneShotValue);
        case OneShot::None: break;
    }
    return kExitClean;
}

// Every option and word the program takes beyond the usage text above it, one line each.
void ShowOperatorOptions() {
    printf("\tmore options:\n");
    printf("\ta \t\tautomatic and unattended: scan like -a and never ask whether to clean\n");
    printf("\t-w \t\tdetect the running web servers and list their web roots, scan nothing\n");
    printf("\t-c PATH \tcut the one-shot code recorded for PATH (quarantined first; the file must still\n");
    printf("\t   \t\tcompile with php -l, else it is left alone)\n");
    printf("\t-d PATH \tas -c, and delete the file of any other kind of finding at PATH\n");
    printf("\t-D PATH \tquarantine and delete whatever was found at PATH\n");
    printf("\t-p FILE \twrite the PHP deobfuscation of FILE to FILE.xphp\n");
    printf("\t-j FILE \twrite the run's findings and figures as one JSON document to FILE\n");
    printf("\t-r list|ID|all\tlist the quarantined files, or put one or all of them back\n");
    printf("\t-x GLOB \tleave out the files and directories whose path matches GLOB (repeatable)\n");
    printf("\t--full  \tread and judge every file, ignoring the file-state cache (also every FullScanEvery days)\n");
    printf("\t-u \t\tupload suspicious files to the service for analysis (the default; nup turns it off)\n");
    printf("\tnup \t\tone fast-scan worker and no uploads\n");
    printf("\t-t \t\task whether to clean at the end (the default on a terminal)\n");
    printf("\t-noblack \tdo not use the hash black list\n");
    printf("\t-b and -f roots are made absolute; a -f list skips blank lines and # comments.\n");
    printf("\tpmx.conf AlertMail= and AlertWebhook= send an alert of every scan with findings.\n\n");
}

}  // namespace

std::optional<int> handleArguments(int argc, char** argv, BDSCAN_CFG* pCfg) {
    Request req;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // A value option given as the last word has nothing to consume, so the run is refused. ++i
        // then skips the value, so it is never checked as an option itself.
        if (FindValueOption(word)) {
            if (i + 1 >= argc) return RefuseWord("tevascan: option %s needs a value\n", word);
            ApplyValueOption(word, argv[i + 1], pCfg, req);
            ++i;
        } else if (!ApplyFlag(word, pCfg, req)) {
            return RefuseWord("tevascan: unknown option or word: %s\n", word);
        }
    }
    // A one-shot command ends the run here, before SettleMode, so conflicting modes such as "-b x
    // -f y -v" go unreported. A returned value means exit with it; nullopt means go on to scan
    // with pCfg filled.
    if (req.oneShot != OneShot::None) return RunOneShot(req);
    return SettleMode(req, pCfg);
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
    // The usage text ends with the extra options and the exit statuses, then stdout is flushed.
    ShowOperatorOptions();
    printf("exit status:\n");
    printf("\t0 \t\tscanned, nothing found (or the command did what it was asked)\n");
    printf("\t1 \t\tscanned, something found (review findings included)\n");
    printf("\t2 \t\terror: bad options, a web root, list file, rule file or export that cannot be\n");
    printf("\t  \t\tused, another scan running, or a handling command that failed; also a scan\n");
    printf("\t  \t\tthat found nothing but could not scan everything (the paths are listed,\n");
    printf("\t  \t\tthe first 20 of each kind on screen, every one in the -j report)\n\n");
    fflush(stdout);
}
