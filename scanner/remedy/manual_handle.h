// Handling of earlier findings on the operator's order: quarantine the file, then delete it or
// cut the malicious code out of it, journal the handling in the database and report it. A
// file is handled only when it is still the file the scan recorded (see remedy/pinned_file.h);
// a handling that fails is said on stderr with its reason and leaves the finding unhandled.
#pragma once

#include "kolt/stdcstring.h"
#include "kolt/stdxstringList.h"

// Modes of an order (the del argument).
enum ManualHandleMode {
    MANUAL_CLEAN_ONESHOT = 0,  // -c: one-shot findings by their kind, nothing else
    MANUAL_DELETE = 1,         // -d: one-shot findings by their kind, every other finding deleted
    MANUAL_DELETE_ALL = 2,     // -D: every finding's file deleted
};

// Progress of an order, meant to be shared with a watching process.
struct TDelBackDoorInfo {
    int process_sign;
    int all_backdoor_count;
    int del_backdoor_count;
    unsigned char finished;
    char filename[1024];
};

// What an order did: files handled, files that could not be handled, and whether there was
// anything to act on at all.
struct HandleTally {
    int done = 0;
    int failed = 0;
    bool found = false;
};

// This system has no shared progress block: always null.
TDelBackDoorInfo* get_delfiles_mapping();
void close_delfiles_filemapping();

// target: a file path (it contains '/'), record numbers joined by '|', or "all". The result is
// the exit status of the order: 0 when it did what was asked (a finding handled before counts),
// 2 when a file could not be handled, no finding matches the target, or the order was refused.
int ManualHandleBD(const CXString& target, int mode, int bSelf);
void ManualRemoveBDByID(int id, TDelBackDoorInfo* pInfo, int mode, HandleTally* tally = nullptr);
void ManualRemoveBDbyHash(const CXString& hash, TDelBackDoorInfo* pInfo, int mode, HandleTally* tally = nullptr);
// type 1 journals the files as cleaned one-shots (report 17), any other as deletions (18).
void ManualRemoveBDFiles(CXStringList& files, TDelBackDoorInfo* pInfo, const CXString& hash, int type,
                         const CXString& code, HandleTally* tally = nullptr);
