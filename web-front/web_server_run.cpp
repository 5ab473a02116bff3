/*
 * Drives the engine side of web-front: start_web_server builds a parameter set, starts the web
 * server for the remote instance and frees the set; report_listeners reads the server's status
 * bits, and wait_for_stop blocks until the signal flag is raised, after which main stops the
 * server.
 */
#include "web_server_run.h"

#include <cerrno>
#include <ctime>

#include "logger.h"
#include "stop_signal.h"

namespace web_front {

namespace {

void report_listener(bool listening, std::uint32_t port) {
    // Port 0 means that listener was not asked for, so no line is logged either way.
    if (port == 0) return;
    if (listening) {
        LOG_MAIN(LEVEL_VERB3) << "Web server listening on port " << port;
    } else {
        LOG_MAIN(LEVEL_ERROR) << "Web server failed to listen on port " << port;
    }
}

}  // namespace

std::optional<WebServerHandle> start_web_server(const WebFrontSettings& settings) {
    ParameterSetHandle set = orbine_NewParameters();
    if (set == nullptr) {
        LOG_MAIN(LEVEL_ERROR) << "Error creating the parameters, aborting";
        return std::nullopt;
    }
    for (const auto& [key, value] : settings.params) {
        LOG_MAIN(LEVEL_VERB3) << "Adding parameter " << key << "=" << value;
        orbine_SetParameter(set, key.c_str(), value.c_str());
    }
    const WebServerHandle web_server =
        orbine_Webserver_tcp2(settings.http_port, settings.https_port,
                              settings.proc_address.c_str(), settings.proc_port, set);
    // The set is freed after the start call on this path, and the handle is returned as the call
    // gave it.
    orbine_FreeParameters(set);
    return web_server;
}

void report_listeners(WebServerHandle web_server, const WebFrontSettings& settings) {
    const int status = orbine_Webserver_Status(web_server);
    report_listener((status & ORBINE_WEB_HTTP_LISTENING) != 0, settings.http_port);
    report_listener((status & ORBINE_WEB_HTTPS_LISTENING) != 0, settings.https_port);
}

void wait_for_stop() {
    while (!stop_requested) {
        timespec request{1, 0};
        timespec remaining{};
        while (nanosleep(&request, &remaining) == -1 && errno == EINTR) request = remaining;
    }
}

}  // namespace web_front
