// One HTTP request as the pages see it, and their answer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orbine_engine {

class WebSite;

// The site that serves the next request, null when none does.
using SiteSource = std::function<std::shared_ptr<WebSite>()>;

// Largest request body taken: the processing instance takes no longer line.
constexpr std::size_t MAX_WEB_BODY = 64 * 1024;

// What is known once the request's head has arrived. Absent headers are nullopt.
struct WebRequestHead {
    std::string method;
    std::string path;    // unescaped
    std::string target;  // the path and query as sent; ends in a NUL when a raw NUL cut it short
    std::string peer;    // the client's IP address
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> content_type;
    std::optional<std::string> content_length;
    std::optional<std::string> transfer_encoding;
    std::optional<std::string> authorization;
};

struct WebResponse {
    int status = 200;
    std::string content_type;  // none when empty
    std::string body;
    std::string authenticate;  // the WWW-Authenticate header, none when empty
    std::string retry_after;   // the Retry-After header, none when empty
    bool close = false;        // the connection ends after this answer
};

}  // namespace orbine_engine
