// Recording findings: the single way a finding reaches the database, the counters and the
// status block; the display names of the YARA types; and the report of rule-engine errors.
#pragma once

#include "kolt/stdcstring.h"

// Discovery types of a finding (stored as decimal text in BackdoorLog.BackdoorType).
enum BACKDOOR_TYPE {
    BDTYPE_NONE = 0,        // status refresh only
    BDTYPE_RULE = 1,        // a rule matched in the fast scan
    BDTYPE_HASHLIST = 2,    // the content is on the hash black list
    BDTYPE_CLOUDFILE = 3,   // the cloud file analysis confirmed it
    BDTYPE_CLOUDHASH = 4,   // the cloud hash lookup confirmed it
    BDTYPE_DECODE = 5,      // confirmed by rescanning decoded content
    BDTYPE_DEEP_PHP = 6,    // deep scan: PHP deobfuscation
    BDTYPE_DEEP_EXEC = 7,   // deep scan: PHP execution output
    BDTYPE_DEEP_SCRDEC = 8, // deep scan: Script Encoder decoding
    BDTYPE_REVIEW = 9,      // offline: matched only by a suspicious rule, nothing settled it
};

// YARA type of a finding to review: shown apart, never cleaned automatically.
inline constexpr int kYaraTypeReview = 7;

// Records a finding when backdoortype is not 0 (computing the content hash when none is given)
// and always refreshes the status block. rulename names the rule that matched, when one did.
// Returns 1.
int write_scanner_result(const char* filename, int backdoortype, const char* hash, int yaratype,
                         const char* suggest, const char* description, const char* rulename = nullptr);

// One recorded finding as a listener sees it; the texts live only for the call.
struct FoundFile {
    const char* filename;
    int backdoortype;
    int yaratype;
    const char* suggest;
    const char* hash;      // the content hash recorded
    const char* rulename;  // empty when no rule named it
};

// Called after each finding is recorded (from the thread that found it); null for none. The
// monitor prints one line per finding through it, and reports it to the service.
using FindingListener = void (*)(const FoundFile& found);
void SetFindingListener(FindingListener listener);
// A listener that prints "tevascan: found <path> (discovery <n>, <type>) <suggestion>" on stdout.
void PrintFindingLine(const FoundFile& found);

// 12-character display text of a YARA type.
const char* yaraType2Suggestion(int nYaraType);

// Reports a rule-engine or scan error code (0 reports nothing).
void print_scanner_error(int code);

// The scan run's own codes: a queue that cannot be created, a thread that cannot be started.
inline constexpr int kErrQueueCreate = 31;
inline constexpr int kErrThreadStart = 100;
