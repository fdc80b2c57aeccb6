// Escaping and formatting for the console's pages.
#include "html.h"

#include "cloud/form_encode.h"

#include <ctime>

namespace tevacloud {

// Escapes text for the console's pages, formats seconds since the epoch as UTC text, and
// percent-encodes query values.
std::string Escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
        }
    }
    return out;
}

std::string TimeText(int64_t seconds) {
    // Zero and negative times both show a dash. gmtime_r gives UTC whatever the server's local
    // zone is.
    if (seconds <= 0) return "\u2014";
    time_t t = static_cast<time_t>(seconds);
    struct tm parts {};
    gmtime_r(&t, &parts);
    char text[40];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
    return text;
}

// The text is copied into a CXString for FormEncode.
std::string QueryEscaped(std::string_view text) {
    return FormEncode(CXString(std::string(text)));
}

}  // namespace tevacloud
