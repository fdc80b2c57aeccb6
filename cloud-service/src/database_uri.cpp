// Choosing and reading the database URI without exposing its password.
#include "database_uri.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sql_connection.h"

namespace tevacloud {

namespace {

// The read buffer is one byte larger than this bound, so a read that fills the buffer shows the
// file is too long.
constexpr size_t kMaxUriFile = 4096;

std::string Trimmed(const std::string& text) {
    size_t end = text.find_first_of("\r\n");
    std::string line = text.substr(0, end);
    size_t first = line.find_first_not_of(" \t");
    size_t last = line.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
}

// Tests whether text starts with word, lowering only text's characters. So word must be written in
// lower case.
bool Lowered(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
}

// The first line of a file that only its owner (this user or root) can read or change.
bool ReadPrivateFile(const std::string& path, std::string& text, std::string& error) {
    // O_NONBLOCK keeps open from hanging on a FIFO, which the regular-file check then refuses. The
    // checks use fstat on the open descriptor, so the file checked is the file read.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open the database URI file " + path + ": " + strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (!ok) error = "the database URI file " + path + " is not a regular file";
    // Any group or other permission bit refuses the file, as does an owner other than the
    // effective user or root.
    if (ok && ((st.st_mode & 077) != 0 || (st.st_uid != geteuid() && st.st_uid != 0))) {
        error = "the database URI file " + path + " must belong to this user and be readable by it alone (chmod 600)";
        ok = false;
    }
    if (ok) {
        char buf[kMaxUriFile + 1];
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 || static_cast<size_t>(n) > kMaxUriFile) {
            error = "the database URI file " + path + " cannot be read or is too long";
            ok = false;
        } else {
            text = Trimmed(std::string(buf, static_cast<size_t>(n)));
        }
    }
    close(fd);
    return ok;
}

bool CheckedUri(const std::string& uri, const std::string& from, std::string& error) {
    if (IsPostgresUri(uri)) return true;
    error = from + " holds no postgresql:// URI";
    return false;
}

}  // namespace

bool UriHasPassword(std::string_view uri) {
    size_t scheme = uri.find("://");
    if (scheme == std::string_view::npos) return false;
    std::string_view rest = uri.substr(scheme + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    size_t at = authority.rfind('@');
    if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos) return true;
    size_t query = rest.find('?');
    while (query != std::string_view::npos) {
        std::string_view param = rest.substr(query + 1);
        if (Lowered(param, "password=")) return true;
        query = rest.find('&', query + 1);
    }
    return false;
}

// Sources are tried in a fixed order, and the first one present decides. A later source is never
// consulted when an earlier one fails.
bool ResolveDatabaseUri(const CommandLine& line, const std::string& dataDir, std::string& uri, std::string& error) {
    uri.clear();
    auto db = line.options.find("--db");
    auto file = line.options.find("--db-file");
    // Giving both options is an error rather than letting one of them win.
    if (db != line.options.end() && file != line.options.end()) {
        error = "--db and --db-file name the database twice";
        return false;
    }
    if (db != line.options.end()) {
        if (UriHasPassword(db->second)) {
            error = "a password on the command line is readable by every user of this machine: put the URI in a file "
                    "readable by this user alone and give it with --db-file, or set TEVACLOUD_DB";
            return false;
        }
        uri = db->second;
        return CheckedUri(uri, "--db", error);
    }
    if (file != line.options.end())
        return ReadPrivateFile(file->second, uri, error) && CheckedUri(uri, file->second, error);
    // A variable that is set but empty counts as unset.
    if (const char* env = getenv("TEVACLOUD_DB"); env && *env) {
        uri = Trimmed(env);
        return CheckedUri(uri, "TEVACLOUD_DB", error);
    }
    std::string inData = dataDir + "/" + kDatabaseUriFile;
    struct stat st {};
    // When lstat fails, the result is true with an empty uri, which means the SQLite file.
    if (lstat(inData.c_str(), &st) != 0) return true;  // the data directory's own SQLite file
    return ReadPrivateFile(inData, uri, error) && CheckedUri(uri, inData, error);
}

}  // namespace tevacloud
