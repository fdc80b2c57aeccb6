// Cutting a known malicious fragment out of a file, or deleting a file that is nothing but
// the fragment. A cleaned file is written to a temporary file beside the original and renamed
// over it, so an interruption leaves either the old or the new content, never a truncated one.
#include <fcntl.h>
#include <strings.h>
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
#include "remedy/php_syntax_check.h"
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

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Length of the PHP open tag text starts with ("<?php" in any case, "<?=", "<?"); 0 for none.
size_t OpenTagLength(std::string_view text) {
    if (text.size() < 2 || text[0] != '<' || text[1] != '?') return 0;
    if (text.size() >= 5 && strncasecmp(text.data() + 2, "php", 3) == 0) return 5;
    if (text.size() >= 3 && text[2] == '=') return 3;
    return 2;
}

// True when every open tag (PHP's or a server page's) in text is closed in it and no closing tag
// comes without its open tag: cutting text removes whole blocks or code inside one block.
bool HoldsWholeBlocksOnly(std::string_view text) {
    bool open = false;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        char a = text[i], b = text[i + 1];
        if (a == '<' && (b == '?' || b == '%')) {
            if (open) return false;
            open = true;
            ++i;
        } else if ((a == '?' || a == '%') && b == '>') {
            if (!open) return false;
            open = false;
            ++i;
        }
    }
    return !open;
}

// What of a recorded fragment is cut: a fragment that begins with the open tag of the code after
// it (or ends with the closing tag of the code before it) leaves that tag in place.
std::string_view CutTarget(std::string_view code) {
    if (HoldsWholeBlocksOnly(code)) return code;
    if (size_t tag = OpenTagLength(code)) code = TrimBlanks(code.substr(tag));
    if (EndsWith(code, "?>")) code = TrimBlanks(code.substr(0, code.size() - 2));
    return code;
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

CodeCut PlanCodeCut(std::string_view content, std::string_view code, std::string& rewritten, std::string* why) {
    if (!content.empty() && content.size() == code.size() && content == code) return CodeCut::DeleteFile;
    if (content.empty()) return CodeCut::NotFound;
    bool hasZeroBytes = memchr(content.data(), 0, content.size()) != nullptr;
    if (!hasZeroBytes) {
        if (TrimBlanks(content) == code) return CodeCut::DeleteFile;
        std::string_view target = CutTarget(code);
        if (target.empty() || content.find(target) == std::string_view::npos) return CodeCut::NotFound;
        if (!HoldsWholeBlocksOnly(target)) {
            if (why) *why = "the cut would take away a tag the rest of the file needs";
            return CodeCut::Unsafe;
        }
        rewritten = CutOccurrences(content, target);
        return CodeCut::Rewrite;
    }
    // A file holding zero bytes is written back whole, even without an occurrence.
    rewritten = FillOccurrences(content, code);
    return CodeCut::Rewrite;
}

std::string InjectedFragment(std::string_view content, std::string_view matched) {
    if (OpenTagLength(matched) == 0 || !HoldsWholeBlocksOnly(matched)) return std::string(CutTarget(matched));
    size_t at = content.find(matched);
    size_t end = at == std::string_view::npos ? at : at + matched.size();
    if (end == std::string_view::npos || !EndsWith(matched, "?>")) return std::string(matched);
    // The interpreter swallows the one line end right after a closing tag.
    if (content.substr(end, 2) == "\r\n") end += 2;
    else if (end < content.size() && (content[end] == '\n' || content[end] == '\r')) end += 1;
    return std::string(content.substr(at, end - at));
}

CodeCut PlanCheckedCodeCut(std::string_view content, std::string_view code, std::string& rewritten, std::string& why) {
    CodeCut cut = PlanCodeCut(content, code, rewritten, &why);
    if (cut != CodeCut::Rewrite || !HoldsPhpCode(content)) return cut;
    std::string complaint;
    if (PhpCompiles(rewritten, complaint)) return cut;
    why = "the file would not pass php -l after the cut (" + complaint + ")";
    rewritten.clear();
    return CodeCut::Unsafe;
}

bool CFileName::RemoveCode(const char* pszPath, const CXString& code) {
    CheckAttrForDelete(pszPath);
    UINT len = GetFileLength(pszPath);
    if (len >= kMaxScanFileSize) return false;
    CXCriticalSection lock(m_semBuffer);
    long n = ReadInto(pszPath, buffer.get(), kMaxScanFileSize - 1);
    if (n <= 0) return false;
    std::string rewritten;
    std::string why;
    switch (PlanCheckedCodeCut(std::string_view(buffer.get(), static_cast<size_t>(n)), std::string_view(code), rewritten,
                               why)) {
        case CodeCut::DeleteFile: return DeleteFile(pszPath) == 1;
        case CodeCut::Rewrite: return ReplaceFileContent(pszPath, rewritten);
        case CodeCut::Unsafe: Log(CXString(pszPath) + " not cleaned: " + why.c_str()); break;
        case CodeCut::NotFound: break;
    }
    return false;
}
