// Quarantine copies: written to a temporary name, checked against the original's content
// hash, then renamed into place, so a copy under a hash name always holds those bytes.
#include "remedy/quarantine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "analysis/file_name.h"
#include "kolt/xfile.h"
#include "kolt/xlog.h"
#include "kolt/xprocess.h"

namespace {

// Copies the source descriptor from its start into the open descriptor; false on any read or
// write error.
bool CopyInto(int in, int dstFd) {
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        ssize_t n = ::pread(in, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        if (!XWriteAll(dstFd, chunk, static_cast<size_t>(n))) return false;
        at += n;
    }
    return fsync(dstFd) == 0;
}

}  // namespace

CXString GetQuarantineDir() { return GetAppPath() + "/Quarantine"; }

bool EnsureQuarantineDir(const CXString& dir) {
    if (CFileName::PathFileExist(dir.c_str())) return true;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    chmod(dir.c_str(), 0700);
    return true;
}

bool QuarantineCopy(const CXString& dir, const CXString& path, QuarantinedAttrs* attrs) {
    CXString before;
    if (!fileoperator.GetBigFileHash(path.c_str(), before)) return false;
    int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return false;
    bool ok = QuarantineFromDescriptor(dir, in, before, attrs);
    ::close(in);
    if (!ok) Log("quarantine copy failed: ", path);
    return ok;
}

bool QuarantineFromDescriptor(const CXString& dir, int fd, const CXString& hash, QuarantinedAttrs* attrs) {
    struct stat st;
    if (attrs && fstat(fd, &st) == 0) {
        attrs->known = true;
        attrs->uid = st.st_uid;
        attrs->gid = st.st_gid;
        attrs->mode = st.st_mode & 07777;
        attrs->atime = st.st_atim;
        attrs->mtime = st.st_mtim;
    }
    if (attrs) attrs->copyHash = hash;
    CXString target = dir + "/" + hash;
    CXString existing;
    if (fileoperator.GetBigFileHash(target.c_str(), existing) && existing == hash) return true;

    std::string tmpl = dir + "/.copy-XXXXXX";
    int out = mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600: a copy is never executable
    if (out < 0) return false;
    bool ok = CopyInto(fd, out);
    if (::close(out) != 0) ok = false;
    CXString copied;
    // The copy must hold the expected bytes; a file that changed meanwhile is not trusted.
    ok = ok && fileoperator.GetBigFileHash(tmpl.c_str(), copied) && copied == hash;
    ok = ok && rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) unlink(tmpl.c_str());
    return ok;
}
