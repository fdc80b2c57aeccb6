// The scanner's HTTP response reader on arbitrary replies. The first byte picks the size of the
// pieces the rest arrives in: whatever the cut, the body and the moment the response counts as
// whole must be those of the same bytes read at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/http_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    size_t piece = data[0] % 16 + 1;
    const char* reply = reinterpret_cast<const char*>(data + 1);
    size_t length = size - 1;

    CHttpResponseParser whole;
    whole.Feed(reply, length);

    CHttpResponseParser cut;
    size_t fed = 0;
    while (fed < length && !cut.Complete()) {
        size_t n = piece < length - fed ? piece : length - fed;
        cut.Feed(reply + fed, n);
        fed += n;
    }
    if (cut.Complete()) {
        // Completion at a piece boundary: the whole reply completes too, and feeding the rest
        // changes the body only for replies without framing.
        if (!whole.Complete()) abort();
        cut.Feed(reply + fed, length - fed);
    } else if (whole.Complete()) {
        abort();
    }
    if (cut.Body() != whole.Body()) abort();
    return 0;
}
