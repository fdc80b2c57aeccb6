// CXDir: directory listing over opendir/readdir with the handle owned by an RAII holder.
#include "engine/xdir.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>

#include "kolt/cfree.h"

namespace {
using DirHandle = std::unique_ptr<DIR, CFree<closedir>>;

// Longest full path handed to a callback; longer ones are cut like every path buffer.
constexpr size_t kMaxFullPath = 4095;

// Reads name[2] only when the first two characters are dots, so a one-character name is never read
// past its terminator.
bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}
}  // namespace

// Keeps the DIR handle out of the header, which therefore needs no dirent.h.
class CXDirPrivate {
public:
    DirHandle dir;
};

CXDir::CXDir() : m_pPrivate(std::make_unique<CXDirPrivate>()) {}
CXDir::~CXDir() = default;

BOOL CXDir::Open(const char* dir) {
    // Any earlier directory is closed first, so a failed Open leaves the object closed with an
    // empty path.
    Close();
    if (!dir) return FALSE;
    m_pPrivate->dir.reset(opendir(dir));
    if (!m_pPrivate->dir) return FALSE;
    m_path = dir;
    return TRUE;
}

void CXDir::Close() {
    m_pPrivate->dir.reset();
    m_path.Empty();
}

// The descriptor belongs to the DIR stream and is closed with it by Close or the destructor.
int CXDir::GetFd() const { return m_pPrivate->dir ? dirfd(m_pPrivate->dir.get()) : -1; }

int CXDir::EnumEx(XDIR_ENUM_CALLBACK_EX callback, void* param) {
    DIR* d = m_pPrivate->dir.get();
    if (!d || !callback) return 0;
    // Each call lists from the first entry again, even after an earlier listing was stopped by a
    // callback.
    rewinddir(d);
    char fullPath[kMaxFullPath + 1];
    int accepted = 0;
    while (struct dirent* entry = readdir(d)) {
        if (IsDotOrDotDot(entry->d_name)) continue;
        snprintf(fullPath, sizeof(fullPath), "%s/%s", m_path.c_str(), entry->d_name);
        // The entry whose callback answered FALSE is not counted: answers TRUE, TRUE, FALSE return
        // 2.
        if (!callback(param, fullPath, entry->d_name, entry->d_type)) break;
        ++accepted;
    }
    return accepted;
}

namespace {
// Carries a plain callback and its parameter through EnumEx, which then drops the entry type
// before forwarding.
struct PlainCallback {
    XDIR_ENUM_CALLBACK fn;
    void* param;
};
BOOL ForwardPlain(void* p, const char* fullPath, const char* name, unsigned char) {
    auto* plain = static_cast<PlainCallback*>(p);
    return plain->fn(plain->param, fullPath, name);
}
}  // namespace

int CXDir::Enum(XDIR_ENUM_CALLBACK callback, void* param) {
    // Checked here because EnumEx sees only ForwardPlain, which would call through a null
    // function.
    if (!callback) return 0;
    PlainCallback plain{callback, param};
    return EnumEx(ForwardPlain, &plain);
}
