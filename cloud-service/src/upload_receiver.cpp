// CIncomingFile and the streaming multipart receiver for uploads.
#include "upload_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "tevacloud/protocol.h"

namespace tevacloud {

// mkostemp replaces the XXXXXX in m_path in place, so Path() names the created file; on failure
// m_fd stays negative and ok() is false.
CIncomingFile::CIncomingFile(const std::string& incomingDir) : m_path(incomingDir + "/upload.XXXXXX") {
    m_fd = mkostemp(m_path.data(), O_CLOEXEC);
    if (m_fd >= 0) fchmod(m_fd, 0600);
}

CIncomingFile::~CIncomingFile() {
    if (m_fd >= 0) close(m_fd);
    // Unless MoveTo succeeded, the partly or fully written file is deleted, whether or not Finish
    // ran.
    if (!m_moved && !m_path.empty()) unlink(m_path.c_str());
}

bool CIncomingFile::Write(const char* data, size_t length) {
    while (length > 0) {
        ssize_t n = write(m_fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write counts as failure, so the loop cannot spin forever; partial writes
        // advance data and retry the rest.
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool CIncomingFile::Finish() {
    // m_fd is cleared first so the destructor never closes it again; a second Finish returns
    // false.
    int fd = m_fd;
    m_fd = -1;
    return fd >= 0 && close(fd) == 0;
}

bool CIncomingFile::MoveTo(const std::string& target) {
    if (rename(m_path.c_str(), target.c_str()) != 0) return false;
    m_moved = true;
    return true;
}

ReceiveStatus ReceiveUploadedArchive(const httplib::Request& req, const httplib::ContentReader& reader,
                                     const std::string& fileField, CIncomingFile& file) {
    if (!req.is_multipart_form_data()) return ReceiveStatus::Malformed;
    bool inFile = false, sawFile = false, tooLarge = false;
    size_t fileBytes = 0, otherBytes = 0;
    bool read = reader(
        [&](const httplib::MultipartFormData& part) {
            inFile = part.name == fileField;
            if (inFile && sawFile) return false;  // one archive per request
            sawFile = sawFile || inFile;
            return true;
        },
        [&](const char* data, size_t length) {
            // File bytes and all other field bytes are counted apart, each against its own limit.
            size_t& count = inFile ? fileBytes : otherBytes;
            count += length;
            if (count > (inFile ? kMaxUploadBody : kMaxFormBody)) {
                tooLarge = true;
                return false;
            }
            return !inFile || file.Write(data, length);
        });
    // TooLarge is tested first because exceeding a limit also makes the reader return false.
    if (tooLarge) return ReceiveStatus::TooLarge;
    if (!read || !sawFile || !file.Finish()) return ReceiveStatus::Malformed;
    return ReceiveStatus::Ok;
}

}  // namespace tevacloud
