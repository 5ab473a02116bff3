#include "web_pages.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "web_site.h"

namespace orbine_engine {

namespace {

using Json = nlohmann::ordered_json;

constexpr char GET_REQUEST[] = R"({"get":null})";
constexpr char JSON_TYPE[] = "application/json";

std::string error_json(const std::string& text) { return Json{{"error", text}}.dump(); }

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
void with_backend(const SiteSource& current_site, httplib::Response& response, Serve&& serve) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::shared_ptr<WebSite> site = current_site();
        if (!site) break;
        const WebSite::Visit visit(*site);
        if (visit) {
            serve(visit.backend());
            return;
        }
    }
    response.status = 503;
}

void unreachable(httplib::Response& response) {
    response.status = 502;
    response.set_content(error_json("the processing instance cannot be reached"), JSON_TYPE);
}

void unexpected_answer(httplib::Response& response) {
    response.status = 502;
    response.set_content(error_json("unexpected answer from the processing instance"), JSON_TYPE);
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

void show_page(ConfigBackend& backend, httplib::Response& response) {
    const auto answer = backend.request(GET_REQUEST);
    const auto config = answer ? configuration_in(*answer) : std::nullopt;
    if (!config) {
        response.status = 502;
        response.set_content(
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Orbine</title></head>"
            "<body><p>The processing instance cannot be reached.</p></body></html>\n",
            "text/html; charset=utf-8");
        return;
    }
    const std::string shown = config->dump(2, ' ', false, Json::error_handler_t::replace);
    response.set_content(
        "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Orbine</title></head>"
        "<body><h1>Configuration</h1><pre>" +
            escape_html(shown) + "</pre></body></html>\n",
        "text/html; charset=utf-8");
}

void get_config(ConfigBackend& backend, httplib::Response& response) {
    const auto answer = backend.request(GET_REQUEST);
    if (!answer) return unreachable(response);
    if (!configuration_in(*answer)) return unexpected_answer(response);
    response.set_content(*answer, JSON_TYPE);
}

void post_config(ConfigBackend& backend, const httplib::Request& request,
                 httplib::Response& response) {
    const auto values = parse(request.body);
    if (!values || !values->is_object()) {
        response.status = 400;
        response.set_content(error_json("the body is not a JSON object (at most " +
                                        std::to_string(MAX_JSON_DEPTH) + " levels deep)"),
                             JSON_TYPE);
        return;
    }
    // One line: dump() without indentation escapes every line feed inside strings.
    const auto answer = backend.request(
        Json{{"set", *values}}.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!answer) return unreachable(response);
    const auto result = parse(*answer);
    if (result && result->is_object() && result->contains("error")) {
        response.status = 400;
    } else if (!result || !result->is_object() || result->value("ok", false) != true) {
        return unexpected_answer(response);
    }
    response.set_content(*answer, JSON_TYPE);
}

// Every page asks for the log-in: 403 while no user is defined, 401 for missing or wrong
// credentials (without saying which).
httplib::Server::HandlerResponse check_login(const SiteSource& current_site,
                                             const httplib::Request& request,
                                             httplib::Response& response) {
    const std::shared_ptr<WebSite> site = current_site();
    if (!site) {
        response.status = 503;
    } else if (!site->login().enabled()) {
        response.status = 403;
        response.set_content("Web log-in is disabled.\n", "text/plain");
    } else if (!site->login().accepts(request.get_header_value("Authorization"))) {
        response.status = 401;
        response.set_header("WWW-Authenticate", "Basic realm=\"orbine\", charset=\"UTF-8\"");
    } else {
        return httplib::Server::HandlerResponse::Unhandled;
    }
    return httplib::Server::HandlerResponse::Handled;
}

}  // namespace

void add_pages(httplib::Server& server, SiteSource current_site) {
    server.set_payload_max_length(MAX_WEB_BODY);
    server.set_pre_routing_handler(
        [current_site](const httplib::Request& request, httplib::Response& response) {
            return check_login(current_site, request, response);
        });
    server.Get("/", [current_site](const httplib::Request&, httplib::Response& response) {
        with_backend(current_site, response,
                     [&](ConfigBackend& backend) { show_page(backend, response); });
    });
    server.Get("/api/config", [current_site](const httplib::Request&, httplib::Response& response) {
        with_backend(current_site, response,
                     [&](ConfigBackend& backend) { get_config(backend, response); });
    });
    server.Post("/api/config",
                [current_site](const httplib::Request& request, httplib::Response& response) {
                    with_backend(current_site, response, [&](ConfigBackend& backend) {
                        post_config(backend, request, response);
                    });
                });
    // A failing page answers 500 without telling why.
    server.set_exception_handler(
        [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
            response.status = 500;
            response.set_content("", "text/plain");
        });
}

}  // namespace orbine_engine
