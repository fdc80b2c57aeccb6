// The download half of the online profile: GET "/quorvel_online.conf" from the cloud service
// host into the program directory.
#pragma once

#include "kolt/stdcstring.h"
#include "kolt/types.h"

// TRUE when a file was fetched into target (it may be empty); FALSE offline or without an
// answer, in which case an earlier copy is left as it was.
BOOL FetchOnLineProfile(const CXString& target);
