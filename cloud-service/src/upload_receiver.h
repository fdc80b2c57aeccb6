// Receives the archive of an upload request into a private file of the data directory,
// streaming it with a size bound instead of holding the whole body in memory.
#pragma once

#include <httplib.h>

#include <string>

namespace tevacloud {

// A file under the data directory's incoming folder, removed unless it was moved away.
class CIncomingFile {
public:
    explicit CIncomingFile(const std::string& incomingDir);
    ~CIncomingFile();
    CIncomingFile(const CIncomingFile&) = delete;
    CIncomingFile& operator=(const CIncomingFile&) = delete;

    bool ok() const { return m_fd >= 0; }
    const std::string& Path() const { return m_path; }
    bool Write(const char* data, size_t length);
    bool Finish();  // flushes and closes
    // Renames the file to target; it is no longer removed afterwards.
    bool MoveTo(const std::string& target);

private:
    std::string m_path;
    int m_fd = -1;
    bool m_moved = false;
};

enum class ReceiveStatus { Ok, TooLarge, Malformed };

// Reads the multipart body, writing the one part named fileField into file.
ReceiveStatus ReceiveUploadedArchive(const httplib::Request& req, const httplib::ContentReader& reader,
                                     const std::string& fileField, CIncomingFile& file);

}  // namespace tevacloud
