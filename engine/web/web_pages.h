// The web server's pages, for a request that has passed its admission (web_admission.h):
//   GET  /             a small HTML page showing the configuration
//   GET  /api/config   the configuration as JSON
//   POST /api/config   a set object as the body: 200 {"ok":true}, 400 with the error, 502 when
//                      the processing instance cannot be reached
// Anything else is 404.
#pragma once

#include <string>

#include "web/web_message.h"

namespace orbine_engine {

// False for a 404: a page that does not exist is answered without the processing instance.
bool page_exists(const WebRequestHead& head);

// Every page but the 404 asks the processing instance, and may wait for it.
WebResponse serve_page(const SiteSource& current_site, const WebRequestHead& head,
                       const std::string& body);

}  // namespace orbine_engine
