// Reading an uploaded zip archive with every bound enforced while reading: member count, each
// member's size (whatever its header claims) and the total. Members are returned as bytes;
// their names are never used as paths.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tevacloud {

struct ArchiveMember {
    std::string name;
    std::string content;
};

struct ArchiveLimits {
    size_t maxMembers;
    size_t maxMemberBytes;
};

enum class ArchiveStatus { Ok, Unreadable, NoMembers, TooManyMembers, MemberTooLarge, BadMember };

ArchiveStatus ReadArchiveMembers(const std::string& path, const ArchiveLimits& limits,
                                 std::vector<ArchiveMember>& members);

}  // namespace tevacloud
