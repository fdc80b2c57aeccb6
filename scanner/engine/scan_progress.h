// The scan's shared status block (one per process) and the progress thread that draws it.
#pragma once

#include <atomic>
#include <cstdint>

#include "kolt/types.h"

struct TQuorvelInfo {
    std::atomic<uint32_t> done_write;  // 1 once a refresh is complete; the reader waits for it
    uint32_t all_file_count;
    uint32_t scan_file_count;
    uint32_t online_scan_count;
    char filename[1024];
    unsigned char finished;
    unsigned char isbackdoor;
    uint32_t scannedbefore;
    uint32_t rule_cfrm_count;
    uint32_t hash_cfrm_count;
    uint32_t cloud_cfrm_count;
    uint32_t backdoorcount;
    uint32_t uploadfailcount;
    uint32_t responsefailedcount;
    char responsefailedtasks[2000];
    uint32_t begintime;
    uint32_t endtime;
    int32_t AutoClearBackdoor;
    int32_t AutoDelBackdoor;
    uint32_t from_cache_count;  // files the file-state cache settled without reading them
};

struct PROCESSBAR_PARAM {
    std::atomic<BOOL> bQuit;
    TQuorvelInfo* pInfo;
};

// The process's status block, zero at program start and never released.
TQuorvelInfo* get_scaninfo_mapping();
void close_scan_filemapping();

// TRUE when systemd started the process (its journal takes the output): no progress bar is
// drawn, each finding is one line instead.
bool StartedBySystemd();

// Progress thread: redraws the bar from the block every 500 ms until bQuit is set.
void* processBarProc(void* param);
