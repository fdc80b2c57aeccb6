// The address a request comes from. Behind a reverse proxy every request reaches the service
// from the proxy; only when the operator names that proxy (--trusted-proxy) is the address the
// proxy appended to X-Forwarded-For taken instead, since anyone else can send that header.
#pragma once

#include <httplib.h>

#include <string>

namespace tevacloud {

// The request's remote address, or, when it is the trusted proxy, the last address of its
// X-Forwarded-For header (the one the proxy added); an empty trustedProxy trusts no header,
// and a header that holds no address leaves the proxy's own.
std::string ClientAddress(const httplib::Request& req, const std::string& trustedProxy);

// true for a textual IPv4 or IPv6 address.
bool IsIpAddress(const std::string& text);

}  // namespace tevacloud
