// What the result display shows: the unhandled findings read back from the scan log database,
// the part of them that can be cleaned automatically, and the figures of the run.
#pragma once

#include <ctime>
#include <list>
#include <string>

#include "app/scan_config.h"
#include "kolt/types.h"

struct BACKDOOR_T {
    int id = 0;
    int YaraType = 0;  // 5 and 6 can be cleaned automatically
    std::string filepath;
    std::string addtime;
    std::string Description;
    std::string operation;  // the stored Operation value as a one-character string
    std::string FileHash;
    // Why the file was flagged: how it was found, the rule that matched and the matched text.
    int BackdoorType = 0;
    std::string RuleName;
    std::string Suggest;
    int Operation = 0;  // 0 while unhandled
};
typedef std::list<BACKDOOR_T> BACKDOORList;

struct SCAN_RESULT {
    BACKDOORList list;
    BACKDOORList listClean;
    time_t tLastScanned = 0;
    UINT nSanMode = 0;
    UINT nTimeCost = 0;
    UINT nTotalFile = 0;
};

// The description shown for rows written before the Description column existed: the GBK
// bytes of the words "delete soon".
inline constexpr char kDefaultBackdoorDescription[] = "\xBE\xA1\xBF\xEC\xC9\xBE\xB3\xFD";

// Appends the unhandled findings (Operation 0) of the database file at pszPath.
void getBackDoorList(BACKDOORList& list, const char* pszPath);
// Appends every finding of the latest run, handled ones too; false when the database could not
// be read (what was read before the failure stays in list).
bool getAllFindings(BACKDOORList& list, const char* pszPath);
// The entries of list whose YaraType is 6 or 5, in order.
BACKDOORList selectCleanable(const BACKDOORList& list);
// Appends the web roots of the list file pCfg->szInScanConf to pCfg->scandirs; false (errno
// set) when the file cannot be read.
bool readWebPathFromUser(BDSCAN_CFG* pCfg);
// Counts the files and directories below the roots and prints both counts.
void showFileCount(const CXStringList& list);
// The findings table, the summary line, the optional text export and the cleaning question.
// The result is the run's exit status: 1 when something was found, 0 when nothing was, 2 when
// the export could not be written or a cleaning failed.
int showScanResult(const BDSCAN_CFG* pCfg, const SCAN_RESULT& scanResult);
// Where the export of the given name goes: a name with a '/' is a path of its own, a plain name
// goes into the program directory.
CXString ExportPathOf(const char* name);
