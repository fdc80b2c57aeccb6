// The download half of the online profile: GET "/quorvel_online.conf" from the cloud service
// host into the program directory.
#pragma once

#include "kolt/stdcstring.h"
#include "kolt/types.h"

// TRUE when a file was fetched into target (it may be empty); FALSE offline, without an answer,
// or when an UpdateKey is set and the profile's signed statement is missing or does not match;
// an earlier copy is then left as it was.
BOOL FetchOnLineProfile(const CXString& target);
