// ClientAddress: the remote address, or the trusted proxy's word for it.
#include "client_address.h"

#include <arpa/inet.h>

namespace tevacloud {

bool IsIpAddress(const std::string& text) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, text.c_str(), bytes) == 1 || inet_pton(AF_INET6, text.c_str(), bytes) == 1;
}

std::string ClientAddress(const httplib::Request& req, const std::string& trustedProxy) {
    if (trustedProxy.empty() || req.remote_addr != trustedProxy) return req.remote_addr;
    // Several headers read as one list; the proxy appends the address it saw last.
    size_t count = req.get_header_value_count("X-Forwarded-For");
    if (count == 0) return req.remote_addr;
    std::string list = req.get_header_value("X-Forwarded-For", count - 1);
    size_t comma = list.rfind(',');
    std::string last = comma == std::string::npos ? list : list.substr(comma + 1);
    size_t first = last.find_first_not_of(" \t"), end = last.find_last_not_of(" \t");
    last = first == std::string::npos ? std::string() : last.substr(first, end - first + 1);
    return IsIpAddress(last) ? last : req.remote_addr;
}

}  // namespace tevacloud
