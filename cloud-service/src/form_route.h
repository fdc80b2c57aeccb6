// POST routes over form bodies. The HTTP library reads an url-encoded body itself only up to a
// few KiB; these routes read theirs through a content reader, up to the documented bound.
#pragma once

#include <httplib.h>

#include <functional>
#include <string>

namespace tevacloud {

using FormHandler = std::function<void(const httplib::Request&, httplib::Response&)>;

// Registers handler for POST path; the handler sees the whole body in req.body. A body over
// kMaxFormBody is answered 413, a multipart one 415, without calling the handler.
void PostForm(httplib::Server& server, const std::string& path, FormHandler handler);

}  // namespace tevacloud
