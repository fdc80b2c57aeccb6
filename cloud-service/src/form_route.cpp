// Form-body POST routes read through a content reader with the service's own bound.
#include "form_route.h"

#include "service.h"
#include "tevacloud/protocol.h"

namespace tevacloud {

void PostForm(httplib::Server& server, const std::string& path, FormHandler handler) {
    server.Post(path, [handler](const httplib::Request& req, httplib::Response& res,
                                const httplib::ContentReader& reader) {
        // The reader has no part handlers for multipart bodies: never hand it one.
        if (req.is_multipart_form_data()) return Refuse(res, 415);
        std::string body;
        bool over = false;
        bool read = reader([&](const char* data, size_t length) {
            if (body.size() + length > kMaxFormBody) {
                over = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (over) return Refuse(res, 413);
        if (!read) return Refuse(res, 400);
        httplib::Request whole = req;
        whole.body = std::move(body);
        handler(whole, res);
    });
}

}  // namespace tevacloud
