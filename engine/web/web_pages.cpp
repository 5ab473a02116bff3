#include "web/web_pages.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "json/json_protocol.h"
#include "web/web_site.h"

namespace orbine_engine {

namespace {

constexpr char GET_REQUEST[] = R"({"get":null})";
constexpr char JSON_TYPE[] = "application/json";

// Copying and printing a value recurse once per level: deeper values are refused while they are
// parsed, before they are built, so no request can run a serving thread out of stack.
constexpr int MAX_JSON_DEPTH = 32;

std::optional<Json> parse(const std::string& text) {
    bool too_deep = false;
    Json value = Json::parse(
        text,
        [&too_deep](int depth, Json::parse_event_t, Json&) {
            if (depth > MAX_JSON_DEPTH) too_deep = true;
            return !too_deep;
        },
        false);
    if (too_deep || value.is_discarded()) return std::nullopt;
    return value;
}

// The configuration in the instance's answer to a get; nullopt when the answer is something else
// (an error such as "too many clients").
std::optional<Json> configuration_in(const std::string& answer) {
    auto value = parse(answer);
    if (!value || !value->is_object() || value->contains("error")) return std::nullopt;
    return value;
}

// Runs `serve` with the current site's backend. A site may close between the lookup and the visit
// (its successor has taken over), so the lookup is made once more.
template <class Serve>
WebResponse with_backend(const SiteSource& current_site, Serve&& serve) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::shared_ptr<WebSite> site = current_site();
        if (!site) break;
        const WebSite::Visit visit(*site);
        if (visit) return serve(visit.backend());
    }
    WebResponse gone;
    gone.status = 503;
    return gone;
}

WebResponse json_answer(int status, std::string body) {
    return WebResponse{status, JSON_TYPE, std::move(body), {}, {}};
}

WebResponse unreachable() {
    return json_answer(502, error_answer("the processing instance cannot be reached"));
}

WebResponse unexpected_answer() {
    return json_answer(502, error_answer("unexpected answer from the processing instance"));
}

// Text made safe to show inside HTML elements and attribute values.
std::string escape_html(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

constexpr char HTML_TYPE[] = "text/html; charset=utf-8";

// A whole page around `body`, the inside of its <body> element.
WebResponse html_page(int status, const std::string& body) {
    return WebResponse{
        status,
        HTML_TYPE,
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Orbine</title></head><body>" +
            body + "</body></html>\n",
        {},
        {}};
}

WebResponse show_page(ConfigBackend& backend) {
    const auto answer = backend.request(GET_REQUEST);
    const auto config = answer ? configuration_in(*answer) : std::nullopt;
    if (!config) {
        return html_page(502, "<p>The processing instance cannot be reached.</p>");
    }
    const std::string shown = config->dump(2, ' ', false, Json::error_handler_t::replace);
    return html_page(200, "<h1>Configuration</h1><pre>" + escape_html(shown) + "</pre>");
}

WebResponse get_config(ConfigBackend& backend) {
    const auto answer = backend.request(GET_REQUEST);
    if (!answer) return unreachable();
    if (!configuration_in(*answer)) return unexpected_answer();
    return json_answer(200, *answer);
}

WebResponse post_config(ConfigBackend& backend, const std::string& body) {
    const auto values = parse(body);
    if (!values || !values->is_object()) {
        return json_answer(400, error_answer("the body is not a JSON object (at most " +
                                             std::to_string(MAX_JSON_DEPTH) + " levels deep)"));
    }
    // One line: without indentation every line feed inside strings is escaped.
    const auto answer = backend.request(to_line(Json{{"set", *values}}));
    if (!answer) return unreachable();
    const auto result = parse(*answer);
    if (result && result->is_object() && result->contains("error")) {
        return json_answer(400, *answer);
    }
    if (!result || !result->is_object() || result->value("ok", false) != true) {
        return unexpected_answer();
    }
    return json_answer(200, *answer);
}

using Page = WebResponse (*)(ConfigBackend& backend, const std::string& body);

struct Route {
    const char* method;
    const char* path;
    Page page;
};

constexpr Route ROUTES[] = {
    {"GET", "/", [](ConfigBackend& backend, const std::string&) { return show_page(backend); }},
    {"GET", "/api/config",
     [](ConfigBackend& backend, const std::string&) { return get_config(backend); }},
    {"POST", "/api/config", post_config},
};

const Route* route_of(const WebRequestHead& head) {
    for (const Route& route : ROUTES) {
        if (head.method == route.method && head.path == route.path) return &route;
    }
    return nullptr;
}

}  // namespace

bool page_exists(const WebRequestHead& head) { return route_of(head) != nullptr; }

WebResponse serve_page(const SiteSource& current_site, const WebRequestHead& head,
                       const std::string& body) {
    const Route* route = route_of(head);
    if (route == nullptr) {
        WebResponse missing;
        missing.status = 404;
        return missing;
    }
    return with_backend(current_site,
                        [&](ConfigBackend& backend) { return route->page(backend, body); });
}

}  // namespace orbine_engine
