// jack-host: the processing engine as a JACK client.
#include <jack/jack.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "host_startup.h"
#include "host_state.h"
#include "instance_factory.h"
#include "jack_client.h"
#include "logger.h"
#include "stop_signal.h"

int main(int argc, char** argv) {
    register_instance_release();

    HostOptions options;
    InstanceSettings settings;
    if (!start_host(argc, argv, jack_host_profile, options, settings)) return 1;
    const InstanceFactory factory = make_instance_factory(settings);

    std::signal(SIGTERM, handle_stop_signal);
    std::signal(SIGINT, handle_stop_signal);

    const int ok = open_jack_client(factory, options.client_name.c_str(), options.session.c_str());
    if (ok == 1) {
        // A signal cuts the sleep short; a stop from JACK's shutdown callback is seen within 1 s.
        while (!stop_requested.load()) sleep(1);
    }

    LOG_MAIN(jack_host_profile.main_lines_level) << "MAIN stopping";
    stop_host(ok == 1);
    LOG_MAIN(jack_host_profile.main_lines_level) << "MAIN exiting now";
    // A supervisor (systemd's Restart=on-failure) must tell a failed set-up from a normal stop.
    std::exit(ok == 1 ? 0 : 1);
}
