// Making caller values safe in what goes to the service: quote doubling, percent-encoding of
// form and query values, and the file name of a multipart part.
#pragma once

#include "kolt/stdcstring.h"

// Every single quote doubled (the service stores the values as SQL-style literals).
CXString DoubleQuotes(const CXString& text);
// Percent-encodes every byte outside A-Z a-z 0-9 - . _ ~ (so '&', '=', '+' and '%' in a value
// can never start another field or change its meaning).
CXString FormEncode(const CXString& value);
// A file name for Content-Disposition: '"', CR and LF become %22, %0D and %0A, so a name can
// neither end the quoted string nor start another header line.
CXString MultipartFileName(const CXString& name);
