// Cutting a known malicious fragment out of a file, or deleting a file that is nothing but
// the fragment. A cleaned file is written to a temporary file beside the original and renamed
// over it, so an interruption leaves either the old or the new content, never a truncated one.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "analysis/file_name.h"
#include "analysis/scanned_file.h"
#include "remedy/code_cut.h"
#include "kolt/xfile.h"
#include "kolt/xlog.h"

namespace {

// Overwrites the fragment in files that hold zero bytes, so every other byte keeps its offset.
const char kFiller[] = "qevquorvel filled to cover backdoor";
constexpr size_t kFillerLen = sizeof(kFiller) - 1;

std::string_view TrimBlanks(std::string_view s) {
    const char* blanks = " \t\r\n";
    size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

// Reads the whole file into buf (at most cap bytes); the number of bytes read, -1 on failure.
long ReadInto(const char* pszPath, char* buf, size_t cap) {
    CScannedFile file;
    return file.Open(pszPath) ? file.Read(buf, cap) : -1;
}

// Replaces the file's content with the given bytes through a temporary file in the same
// directory, keeping the original's permission bits (and owner, where allowed).
bool ReplaceFileContent(const char* pszPath, const std::string& content) {
    // Work on the file a link points to, so the link stays a link.
    char real[PATH_MAX];
    std::string target = realpath(pszPath, real) ? std::string(real) : std::string(pszPath);
    struct stat st;
    if (stat(target.c_str(), &st) != 0) {
        Log("open rewrite file failed!");
        return false;
    }
    size_t slash = target.rfind('/');
    std::string tmpl = (slash == std::string::npos ? std::string(".") : target.substr(0, slash)) + "/.teva-clean-XXXXXX";
    int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        Log("open rewrite file failed!");
        return false;
    }
    bool ok = XWriteAll(fd, content.data(), content.size()) && fchmod(fd, st.st_mode & 07777) == 0 && fsync(fd) == 0;
    if (ok && fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not permitted for a non-root user; the content and mode are what matter.
    }
    if (::close(fd) != 0) ok = false;
    if (ok && rename(tmpl.c_str(), target.c_str()) != 0) ok = false;
    if (!ok) unlink(tmpl.c_str());
    return ok;
}

// Every occurrence of code removed, left to right, without overlap.
std::string CutOccurrences(std::string_view content, std::string_view code) {
    std::string out;
    out.reserve(content.size());
    size_t from = 0;
    for (size_t at; (at = content.find(code, from)) != std::string_view::npos; from = at + code.size())
        out.append(content.substr(from, at - from));
    out.append(content.substr(from));
    return out;
}

// Every occurrence of code overwritten with the filler (its text, then zero bytes).
std::string FillOccurrences(std::string_view content, std::string_view code) {
    std::string out(content);
    size_t from = 0;
    while (const char* hit = CFileName::memstr(out.data() + from, static_cast<long>(out.size() - from),
                                               std::string(code).c_str())) {
        size_t at = static_cast<size_t>(hit - out.data());
        for (size_t i = 0; i < code.size(); ++i) out[at + i] = i < kFillerLen ? kFiller[i] : '\0';
        from = at + code.size();
    }
    return out;
}

}  // namespace

bool CFileName::isMaliciousCodeWhole(const char* pszPath, const CXString& code) {
    UINT len = GetFileLength(pszPath);
    if (len == code.size()) return true;
    if (len == 0 || len >= kMaxScanFileSize) return false;
    CXCriticalSection lock(m_semBuffer);
    long n = ReadInto(pszPath, buffer.get(), kMaxScanFileSize - 1);
    if (n <= 0) return false;
    std::string_view text(buffer.get(), strnlen(buffer.get(), static_cast<size_t>(n)));
    return TrimBlanks(text) == std::string_view(code);
}

CodeCut PlanCodeCut(std::string_view content, std::string_view code, std::string& rewritten) {
    if (!content.empty() && content.size() == code.size() && content == code) return CodeCut::DeleteFile;
    if (content.empty()) return CodeCut::NotFound;
    bool hasZeroBytes = memchr(content.data(), 0, content.size()) != nullptr;
    if (!hasZeroBytes) {
        if (TrimBlanks(content) == code) return CodeCut::DeleteFile;
        if (code.empty() || content.find(code) == std::string_view::npos) return CodeCut::NotFound;
        rewritten = CutOccurrences(content, code);
        return CodeCut::Rewrite;
    }
    // A file holding zero bytes is written back whole, even without an occurrence.
    rewritten = FillOccurrences(content, code);
    return CodeCut::Rewrite;
}

bool CFileName::RemoveCode(const char* pszPath, const CXString& code) {
    CheckAttrForDelete(pszPath);
    UINT len = GetFileLength(pszPath);
    if (len >= kMaxScanFileSize) return false;
    CXCriticalSection lock(m_semBuffer);
    long n = ReadInto(pszPath, buffer.get(), kMaxScanFileSize - 1);
    if (n <= 0) return false;
    std::string rewritten;
    switch (PlanCodeCut(std::string_view(buffer.get(), static_cast<size_t>(n)), std::string_view(code), rewritten)) {
        case CodeCut::DeleteFile: return DeleteFile(pszPath) == 1;
        case CodeCut::Rewrite: return ReplaceFileContent(pszPath, rewritten);
        case CodeCut::NotFound: break;
    }
    return false;
}
