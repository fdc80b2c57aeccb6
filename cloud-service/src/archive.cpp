// ReadArchiveMembers: bounded extraction of a zip archive into memory (libzip).
#include "archive.h"

#include <zip.h>

#include <memory>

#include "kolt/cfree.h"

namespace tevacloud {

namespace {

using ZipArchive = std::unique_ptr<zip_t, CFree<zip_discard>>;
using ZipMember = std::unique_ptr<zip_file_t, CFree<zip_fclose>>;

// Reads at most limit + 1 bytes so a member that lies about its size is still caught.
ArchiveStatus ReadMember(zip_t* archive, zip_uint64_t index, size_t limit, ArchiveMember& member) {
    // The name is taken with its raw stored bytes, with no encoding conversion.
    const char* name = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
    if (!name) return ArchiveStatus::BadMember;
    member.name = name;
    ZipMember file(zip_fopen_index(archive, index, 0));
    if (!file) return ArchiveStatus::BadMember;
    // The content is cleared because the caller's member is appended to block by block.
    member.content.clear();
    char block[65536];
    for (;;) {
        zip_int64_t n = zip_fread(file.get(), block, sizeof block);
        if (n < 0) return ArchiveStatus::BadMember;
        if (n == 0) break;
        // This check runs before each append, so the content never grows past the limit. The bytes
        // actually read are checked, not the size stated in the archive.
        if (member.content.size() + static_cast<size_t>(n) > limit) return ArchiveStatus::MemberTooLarge;
        member.content.append(block, static_cast<size_t>(n));
    }
    return ArchiveStatus::Ok;
}

}  // namespace

ArchiveStatus ReadArchiveMembers(const std::string& path, const ArchiveLimits& limits,
                                 std::vector<ArchiveMember>& members) {
    int error = 0;
    // ZIP_CHECKCONS asks libzip to check the archive's consistency when opening it; any open
    // failure is reported as Unreadable.
    ZipArchive archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!archive) return ArchiveStatus::Unreadable;
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) return ArchiveStatus::Unreadable;
    if (count == 0) return ArchiveStatus::NoMembers;
    // The member count is checked before any member is read, so an archive with too many members
    // costs no extraction.
    if (static_cast<zip_uint64_t>(count) > limits.maxMembers) return ArchiveStatus::TooManyMembers;
    // On an early return below, members keeps only the members read before the failing one.
    members.clear();
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        ArchiveMember member;
        ArchiveStatus status = ReadMember(archive.get(), i, limits.maxMemberBytes, member);
        if (status != ArchiveStatus::Ok) return status;
        members.push_back(std::move(member));
    }
    return ArchiveStatus::Ok;
}

}  // namespace tevacloud
