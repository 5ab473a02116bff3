#include "web/web_admission.h"

#include <algorithm>
#include <cctype>

#include "api/engine_log.h"
#include "web/web_site.h"

namespace orbine_engine {

namespace {

constexpr char JSON_TYPE[] = "application/json";
// Longest user name a log line shows of a failed log-in.
constexpr std::size_t MAX_LOGGED_USER = 64;

WebResponse answer(int status, std::string text = "") {
    WebResponse response;
    response.status = status;
    if (!text.empty()) {
        response.content_type = "text/plain";
        response.body = std::move(text);
    }
    return response;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trimmed(const std::string& text) {
    const auto start = text.find_first_not_of(" \t");
    if (start == std::string::npos) return "";
    return text.substr(start, text.find_last_not_of(" \t") + 1 - start);
}

// The user name as a log line may show it: printable ASCII only, cut short.
std::string loggable(const std::string& user) {
    std::string shown;
    for (const char c : user.substr(0, MAX_LOGGED_USER)) {
        shown += c >= 0x20 && c < 0x7f && c != '"' ? c : '?';
    }
    if (user.size() > MAX_LOGGED_USER) shown += "...";
    return shown;
}

WebResponse login_challenge() {
    WebResponse refused = answer(401);
    refused.authenticate = "Basic realm=\"orbine\", charset=\"UTF-8\"";
    return refused;
}

std::optional<WebResponse> login_refusal(WebSite& site, const WebRequestHead& head) {
    if (!site.login().enabled()) return answer(403, "Web log-in is disabled.\n");
    // A request without credentials is how a browser learns that it must log in.
    if (!head.authorization) return login_challenge();
    WebLoginThrottle& throttle = site.login_throttle();
    // A held address learns nothing about its secret, so guessing gains nothing by ignoring it.
    if (const auto wait = throttle.hold(head.peer)) {
        WebResponse held = answer(429, "Too many failed log-ins from this address; try again in " +
                                           std::to_string(wait->count()) + " s.\n");
        held.retry_after = std::to_string(wait->count());
        return held;
    }
    const WebLogin::Attempt attempt = site.login().try_login(*head.authorization);
    if (attempt.accepted) {
        throttle.succeeded(head.peer);
        return std::nullopt;
    }
    throttle.failed(head.peer, loggable(attempt.user));
    return login_challenge();
}

bool is_json(const std::optional<std::string>& content_type) {
    if (!content_type) return false;
    return lower(trimmed(content_type->substr(0, content_type->find(';')))) == JSON_TYPE;
}

// True when there is no Origin, or it names the host the request was sent to.
bool same_origin(const WebRequestHead& head) {
    if (!head.origin) return true;
    const auto scheme_end = head.origin->find("://");
    if (scheme_end == std::string::npos || !head.host) return false;
    return lower(head.origin->substr(scheme_end + 3)) == lower(trimmed(*head.host));
}

std::optional<WebResponse> post_refusal(const WebRequestHead& head) {
    if (!is_json(head.content_type)) {
        return answer(403, "A POST needs Content-Type: application/json.\n");
    }
    if (!same_origin(head)) return answer(403, "A POST from another origin is refused.\n");
    // Any other coding is refused with the head (framing_refusal).
    const bool chunked = head.transfer_encoding.has_value();
    if (!head.content_length && !chunked) {
        return answer(411, "A POST needs Content-Length or a chunked body.\n");
    }
    if (head.content_length) {
        const std::string length = trimmed(*head.content_length);
        if (length.empty() || length.find_first_not_of("0123456789") != std::string::npos) {
            return answer(400, "Content-Length is not a number.\n");
        }
        const auto digits = length.find_first_not_of('0');
        const bool too_long = digits != std::string::npos &&
                              (length.size() - digits > 9 || std::stoul(length) > MAX_WEB_BODY);
        if (too_long) return body_too_large();
    }
    return std::nullopt;
}

// A NUL in the path, raw or escaped, would cut it short wherever it is read as a C string: what is
// served would not be what was asked for.
bool nul_in_path(const std::string& target) {
    const std::string path = target.substr(0, target.find('?'));
    return path.find('\0') != std::string::npos || path.find("%00") != std::string::npos;
}

// Refusals that come before any other, of a malformed head; nothing more is read from the
// connection. Chunked is the only transfer coding this server reads: with any other, or a list of
// them, where the body ends is unknown.
std::optional<WebResponse> framing_refusal(const WebRequestHead& head) {
    std::optional<WebResponse> refused;
    if (nul_in_path(head.target)) {
        refused = answer(400, "The path holds a NUL byte.\n");
    } else if (head.transfer_encoding && lower(trimmed(*head.transfer_encoding)) != "chunked") {
        refused = answer(501, "Only the chunked transfer coding is taken.\n");
    }
    if (refused) refused->close = true;
    return refused;
}

}  // namespace

WebResponse body_too_large() {
    return answer(413, "The body is larger than " + std::to_string(MAX_WEB_BODY) + " bytes.\n");
}

std::optional<WebResponse> refusal(const SiteSource& current_site, const WebRequestHead& head) {
    const std::shared_ptr<WebSite> site = current_site();
    if (auto refused = framing_refusal(head)) return refused;
    if (!site) return answer(503);
    if (auto refused = login_refusal(*site, head)) return refused;
    if (head.method == "POST") return post_refusal(head);
    return std::nullopt;
}

}  // namespace orbine_engine
