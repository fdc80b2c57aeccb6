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

// Copies src into the open descriptor; false on any read or write error.
bool CopyInto(const char* src, int dstFd) {
    int in = ::open(src, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in < 0) return false;
    char chunk[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!XWriteAll(dstFd, chunk, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    return ok && fsync(dstFd) == 0;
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
    struct stat st;
    if (attrs && stat(path.c_str(), &st) == 0) {
        attrs->known = true;
        attrs->uid = st.st_uid;
        attrs->gid = st.st_gid;
        attrs->mode = st.st_mode & 07777;
        attrs->atime = st.st_atim;
        attrs->mtime = st.st_mtim;
    }
    CXString before;
    if (!fileoperator.GetBigFileHash(path.c_str(), before)) return false;
    if (attrs) attrs->copyHash = before;
    CXString target = dir + "/" + before;
    CXString existing;
    if (fileoperator.GetBigFileHash(target.c_str(), existing) && existing == before) return true;

    std::string tmpl = dir + "/.copy-XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600: a copy is never executable
    if (fd < 0) return false;
    bool ok = CopyInto(path.c_str(), fd);
    if (::close(fd) != 0) ok = false;
    CXString copied;
    // The copy must hold the bytes the file holds now; a file that changed meanwhile is not trusted.
    ok = ok && fileoperator.GetBigFileHash(tmpl.c_str(), copied) && copied == before;
    ok = ok && rename(tmpl.c_str(), target.c_str()) == 0;
    if (!ok) {
        unlink(tmpl.c_str());
        Log("quarantine copy failed: ", path);
    }
    return ok;
}
