// web-front: the engine's web server in front of a processing instance that runs elsewhere.
#include <csignal>

#include "engine_api.h"
#include "logger.h"
#include "stop_signal.h"
#include "web_front_environment.h"
#include "web_front_options.h"
#include "web_server_run.h"

namespace {

// How long the engine may take to close its web server once a stop signal came.
constexpr int web_server_stop_timeout_ms = 5000;

}  // namespace

int main(int argc, char** argv) {
    std::signal(SIGTERM, handle_stop_signal);
    std::signal(SIGINT, handle_stop_signal);

    // Warnings and errors show; -v and PROC_VERB set no level here.
    init_logging();
    set_log_levels(LEVEL_INFO);

    web_front::WebFrontSettings settings;
    web_front::read_environment(settings);
    if (auto status = web_front::parse_options(argc, argv, settings)) return *status;

    const auto web_server = web_front::start_web_server(settings);
    if (!web_server) return 1;
    web_front::report_listeners(*web_server, settings);
    web_front::wait_for_stop();
    return orbine_Webserver_Stop(*web_server, web_server_stop_timeout_ms);
}
