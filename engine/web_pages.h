// The web server's pages, behind the log-in:
//   GET  /             a small HTML page showing the configuration
//   GET  /api/config   the configuration as JSON
//   POST /api/config   a set object as the body: 200 {"ok":true}, 400 with the error, 502 when
//                      the processing instance cannot be reached
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace httplib {
class Server;
}

namespace orbine_engine {

class WebSite;

// The site that serves the next request, null when none does.
using SiteSource = std::function<std::shared_ptr<WebSite>()>;

// Largest request body taken: the processing instance takes no longer line.
constexpr std::size_t MAX_WEB_BODY = 64 * 1024;

void add_pages(httplib::Server& server, SiteSource current_site);

}  // namespace orbine_engine
