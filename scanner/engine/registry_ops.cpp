// Creating, extending and finally freeing the records of the scan registries. Every
// function here expects its registry's lock to be held by the caller, because the callers
// hold it across a whole match handling.
#include "engine/registries.h"

#include "analysis/hash_key.h"
#include "cloud/scan_reports.h"

namespace {

// Values are stored untyped, so the caller must name the record type the map was filled with; an
// absent key gives null.
template <class T>
T* LookupRecord(CXMapStringToPtr& map, const CXString& key) {
    void* p = nullptr;
    return map.Lookup(key.c_str(), p) ? static_cast<T*>(p) : nullptr;
}

// Every value is deleted as T before the map is emptied, so the map must hold only T records.
template <class T>
void DeleteMapRecords(CXMapStringToPtr& map) {
    for (auto& entry : map) delete static_cast<T*>(entry.second);
    map.RemoveAll();
}

}  // namespace

susp_hash_info* susp_hash_find(const CXString& hash) {
    return LookupRecord<susp_hash_info>(g_mapAllSuspHashInfo, hash);
}

// No check for an existing key is made here, so callers look the hash up first. The record is
// appended to g_allSuspHashInfo, which g_dwSuspHashCurIndex walks, and Give adds one token to
// sg_semCSuspHash for each new record.
susp_hash_info* susp_hash_add(const CXString& hash, const CXString& md5, const CXString& file,
                              const CXString& suggest, const CXString& rulename, const CXString& ruledesc) {
    auto* rec = new susp_hash_info;
    rec->hash = hash;
    rec->md5 = md5;
    rec->suggest = suggest;
    rec->rulename = rulename;
    rec->ruledesc = ruledesc;
    rec->files.AddTail(file);
    g_allSuspHashInfo.Add(rec);
    g_mapAllSuspHashInfo.SetAt(hash.c_str(), rec);
    sg_semCSuspHash.Give();
    return rec;
}

cfmd_hash_info* cfmd_hash_find(const CXString& hash) {
    return LookupRecord<cfmd_hash_info>(g_mapAllcfmdHashInfo, hash);
}

// The copied count is overwritten with 1. For example, a second put of the same hash makes the
// count 2 with bCountAgain and leaves it 1 without; the fields passed the second time are dropped
// either way.
cfmd_hash_info* cfmd_hash_put(const CXString& hash, const cfmd_hash_info& info, bool bCountAgain) {
    if (cfmd_hash_info* rec = cfmd_hash_find(hash)) {
        if (bCountAgain) rec->count += 1;
        return rec;
    }
    auto* rec = new cfmd_hash_info(info);
    rec->count = 1;
    g_mapAllcfmdHashInfo.SetAt(hash.c_str(), rec);
    return rec;
}

deep_check_hash_info* deep_hash_find(const CXString& hash) {
    return LookupRecord<deep_check_hash_info>(g_mapAllDeepHashInfo, hash);
}

// Unlike cfmd_hash_put, a repeat always counts again, and its info is discarded.
deep_check_hash_info* deep_hash_put(const CXString& hash, const deep_check_hash_info& info) {
    if (deep_check_hash_info* rec = deep_hash_find(hash)) {
        rec->count += 1;
        return rec;
    }
    auto* rec = new deep_check_hash_info(info);
    rec->count = 1;
    g_mapAllDeepHashInfo.SetAt(hash.c_str(), rec);
    return rec;
}

// A repeat keeps the first md5 and matched code and only appends the file; the same path put twice
// appears twice in files.
one_short_bd_info* one_short_put(const CXString& hash, const CXString& md5, const CXString& code,
                                 const CXString& file) {
    if (auto* rec = LookupRecord<one_short_bd_info>(g_mapAllOneShortBD, hash)) {
        rec->files.AddTail(file);
        return rec;
    }
    auto* rec = new one_short_bd_info;
    rec->md5 = md5;
    rec->accurate_code = code;
    rec->files.AddTail(file);
    g_mapAllOneShortBD.SetAt(hash.c_str(), rec);
    return rec;
}

// A repeat raises count but does not add its file, so files holds only the first file. The key
// comes from MakeHashKey here, not from the caller.
void option_file_put(const CXString& file, const CXString& hash, const CXString& suggest,
                     const CXString& rule_name, int option) {
    if (option <= 0) return;
    if (auto* rec = LookupRecord<susp_hash_info>(g_mapAllOptionHashInfo, hash)) {
        rec->count += 1;
        return;
    }
    auto* rec = new susp_hash_info;
    rec->hash = hash;
    rec->option = option;
    rec->md5 = MakeHashKey(hash);
    rec->suggest = suggest;
    rec->rulename = rule_name;
    rec->files.AddTail(file);
    g_mapAllOptionHashInfo.SetAt(hash.c_str(), rec);
}

// Reports each deep finding in key order, then frees it. Runs without any registry lock:
// the records were taken out of the registry first.
static void ReportAndFreeDeepRecords(CXMapStringToPtr::Map& deep, bool report) {
    for (auto& [hash, ptr] : deep) {
        auto* rec = static_cast<deep_check_hash_info*>(ptr);
        if (report)
            UploadBackDoorInfos(rec->filename, hash, rec->discover_type, rec->count, rec->yara_type,
                                rec->rulename.c_str());
        delete rec;
    }
}

// Each registry is emptied under its own lock, one at a time, so no two locks are held together.
// The suspicious records go first; the upload list is cleared after them because it only borrows
// those pointers.
void all_result_clear(bool reportDeepFindings) {
    {
        CXCriticalSection lock(sg_semSuspHash);
        for (susp_hash_info* rec : g_allSuspHashInfo.items()) delete rec;
        g_allSuspHashInfo.RemoveAll();
        g_mapAllSuspHashInfo.RemoveAll();
        g_dwSuspHashCurIndex = 0;
    }
    {
        CXCriticalSection lock(sg_semSuspFile);
        g_toUploadSuspHashInfo.RemoveAll();  // borrowed pointers of the records freed above
        g_dwSuspFileCurIndex = 0;
    }
    CXMapStringToPtr::Map deep;
    {
        CXCriticalSection lock(sg_semOutPut);
        DeleteMapRecords<susp_hash_info>(g_mapAllOptionHashInfo);
        DeleteMapRecords<cfmd_hash_info>(g_mapAllcfmdHashInfo);
        DeleteMapRecords<one_short_bd_info>(g_mapAllOneShortBD);
        // The swap leaves the deep registry empty, so the slow reporting below runs with
        // sg_semOutPut released.
        deep.swap(g_mapAllDeepHashInfo.items());
    }
    ReportAndFreeDeepRecords(deep, reportDeepFindings);
}
