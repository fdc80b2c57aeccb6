// Handling of earlier findings on the operator's order: quarantine the file, then delete it or
// cut the malicious code out of it, journal the handling in the database and report it.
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

// This system has no shared progress block: always null.
TDelBackDoorInfo* get_delfiles_mapping();
void close_delfiles_filemapping();

// target: a file path (it contains '/'), record numbers joined by '|', or "all".
void ManualHandleBD(const CXString& target, int mode, int bSelf);
void ManualRemoveBDByID(int id, TDelBackDoorInfo* pInfo, int mode);
void ManualRemoveBDbyHash(const CXString& hash, TDelBackDoorInfo* pInfo, int mode);
// type 1 journals the files as cleaned one-shots (report 17), any other as deletions (18).
void ManualRemoveBDFiles(CXStringList& files, TDelBackDoorInfo* pInfo, const CXString& hash, int type,
                         const CXString& code);
