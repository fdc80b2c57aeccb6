// normalizeTime: a duration in words for the result display ("61 seconds" reads "1.02 minites").
#pragma once

#include "kolt/types.h"

// Writes the text into a buffer of at least 64 bytes (at most 62 characters).
void normalizeTime(UINT nTimeCost, char* szBuffer);
