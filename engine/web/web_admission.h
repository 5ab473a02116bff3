// What a request must show in its head before its body is read or a page serves it: a path
// without NUL, a body framing this server reads, the log-in, for a POST a JSON body of a stated
// size or chunked, and no foreign origin.
#pragma once

#include <optional>

#include "web/web_message.h"

namespace orbine_engine {

// The refusal of a request, or nullopt when it may go on to its page:
//   400 for a NUL in the path, raw or escaped, and 501 for a transfer coding other than exactly
//   chunked, both closing the connection;
//   403 while log-in is disabled; 401 for missing or wrong credentials, a failed log-in also
//   logged (user and peer, never the secret); 429 with Retry-After while the peer is held for
//   its failed log-ins (web_login_throttle.h); 503 when no site serves;
//   for a POST: 403 without "Content-Type: application/json" or with an Origin other than its
//   Host (so a page of another site cannot post with the operator's credentials), 411 for a
//   body that is neither counted nor chunked, 413 for one counted past MAX_WEB_BODY.
std::optional<WebResponse> refusal(const SiteSource& current_site, const WebRequestHead& head);

// The answer to a body that ran past MAX_WEB_BODY.
WebResponse body_too_large();

}  // namespace orbine_engine
