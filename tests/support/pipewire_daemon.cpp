/*
 * Runs a private session bus, pipewire and wireplumber under one temporary directory. The
 * constructor lays out the runtime and config directories, then starts each process and waits for
 * it with wait_until before starting the next, so each one finds the earlier ones running. Each
 * child and each tool run gets client_env, which points the runtime, config, state and bus
 * variables into that directory and lists PIPEWIRE_REMOTE and DISPLAY with no value. The
 * destructor stops the three in reverse order. A start that fails throws with the tail of that
 * process's output.
 */
#include "pipewire_daemon.h"

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// start_timeout bounds each wait_until; stop_timeout bounds each wait for an exit, once after
// SIGTERM and once more after SIGKILL.
constexpr auto start_timeout = std::chrono::seconds(30);
constexpr auto stop_timeout = std::chrono::seconds(10);

// The desktop's usual set-up in small: a null sink next to the built-in dummy driver.
constexpr const char* null_sink_config = R"(context.objects = [
    { factory = adapter
        args = {
            factory.name   = support.null-audio-sink
            node.name      = "orbine-test-sink"
            media.class    = "Audio/Sink"
            audio.position = "FL,FR"
        }
    }
]
)";

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the file is written and closed by the end of the statement.
    std::ofstream(path) << text;
}

// The end of a daemon's output, enough to show why it did not come up.
std::string last_lines(const std::string& text, int count = 20) {
    // Scans back from the end counting line feeds, skipping a final one so it is not taken as an
    // empty last line. Example with count 2 and "a\nb\nc\n": start drops to 5, the feed before c
    // makes seen 1, the one before b makes seen 2 at start 2, giving "b\nc\n". With fewer lines
    // than count the whole text comes back.
    std::size_t start = text.size();
    if (start > 0 && text[start - 1] == '\n') --start;
    for (int seen = 0; start > 0; --start) {
        if (text[start - 1] == '\n' && ++seen == count) break;
    }
    return text.substr(start);
}

}  // namespace

PipeWireDaemon::PipeWireDaemon() : runtime_(dir_.path() / "run") {
    std::filesystem::create_directories(runtime_);
    // The XDG base directory rules expect a runtime directory that only its user can enter, mode
    // 0700.
    chmod(runtime_.c_str(), 0700);
    // The configuration scripts/run gives its private daemon too (WirePlumber without bluetooth).
    std::filesystem::copy(ORBINE_SOURCE_DIR "/scripts/private-pipewire", dir_.path() / "config",
                          std::filesystem::copy_options::recursive);
    // Written after the copy, so the null sink is added to the copied configuration that
    // XDG_CONFIG_HOME points at.
    write_text(dir_.path() / "config/pipewire/pipewire.conf.d/null-sink.conf", null_sink_config);

    const std::string bus_path = (runtime_ / "bus").string();
    bus_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                 "--address=unix:path=" + bus_path},
        client_env());
    // dbus-daemon counts as ready once its socket file exists.
    wait_until("dbus-daemon", *bus_, [&] { return std::filesystem::exists(bus_path); });

    pipewire_ =
        std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/pipewire"}, client_env());
    // Ready only when the socket exists and pw-cli, given 5 s, can query object 0 through it.
    wait_until("pipewire", *pipewire_, [&] {
        return std::filesystem::exists(socket()) &&
               run_tool({"pw-cli", "info", "0"}, std::chrono::seconds(5)).exit_status == 0;
    });

    wireplumber_ = std::make_unique<ChildProcess>(std::vector<std::string>{"/usr/bin/wireplumber"},
                                                  client_env());
    wait_until("wireplumber", *wireplumber_, [&] {
        // Ready once wireplumber has created the metadata object named default, looked for in
        // pw-cli's listing.
        const ProcessResult metadata = run_tool({"pw-cli", "ls", "Metadata"});
        return metadata.out.find("metadata.name = \"default\"") != std::string::npos;
    });
}

// Reverse of the start order: wireplumber first, the bus last.
PipeWireDaemon::~PipeWireDaemon() {
    stop(wireplumber_);
    stop(pipewire_);
    stop(bus_);
}

std::string PipeWireDaemon::socket() const { return (runtime_ / "pipewire-0").string(); }

EnvChanges PipeWireDaemon::client_env() const {
    return {{"XDG_RUNTIME_DIR", runtime_.string()},
            {"PIPEWIRE_RUNTIME_DIR", runtime_.string()},
            {"PIPEWIRE_REMOTE", std::nullopt},
            {"XDG_CONFIG_HOME", (dir_.path() / "config").string()},
            {"XDG_STATE_HOME", (dir_.path() / "state").string()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_ / "bus").string()},
            {"DISPLAY", std::nullopt}};
}

ProcessResult PipeWireDaemon::run_tool(const std::vector<std::string>& argv,
                                       std::chrono::milliseconds timeout) const {
    std::vector<std::string> command = argv;
    // Only a bare name is prefixed; a name containing '/' runs as given, and an empty argv is
    // passed on unchanged.
    if (!command.empty() && command[0].find('/') == std::string::npos) {
        command[0] = "/usr/bin/" + command[0];
    }
    return run_process(command, client_env(), timeout);
}

bool PipeWireDaemon::set_setting(const std::string& key, const std::string& value) const {
    // Sets key to value on subject 0 of the metadata named settings; only the tool's exit status
    // is checked.
    return run_tool({"pw-metadata", "-n", "settings", "0", key, value}).exit_status == 0;
}

void PipeWireDaemon::kill_pipewire() {
    pipewire_->send_signal(SIGKILL);
    // Waits up to stop_timeout; once pipewire has ended, stop() in the destructor finds it not
    // running and does nothing.
    pipewire_->wait_for_exit(stop_timeout);
}

std::string PipeWireDaemon::log() const {
    std::string text;
    // Pointers to the unique_ptrs let one loop cover all three; a null one is skipped.
    for (const auto* process : {&bus_, &pipewire_, &wireplumber_}) {
        if (*process) {
            text += (*process)->out() + (*process)->err();
        }
    }
    return text;
}

void PipeWireDaemon::wait_until(const char* what, ChildProcess& process,
                                const std::function<bool()>& ready) {
    const auto deadline = std::chrono::steady_clock::now() + start_timeout;
    // ready is tried first, then every 50 ms; a process that has ended stops the wait at once
    // instead of after start_timeout.
    while (!ready()) {
        if (!process.running() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(std::string(what) +
                                     " did not come up; the last lines of its log:\n" +
                                     last_lines(process.out() + process.err()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void PipeWireDaemon::stop(std::unique_ptr<ChildProcess>& process) {
    // Nothing to do for a process never started or already gone.
    if (!process || !process->running()) {
        return;
    }
    process->send_signal(SIGTERM);
    // SIGKILL follows only when SIGTERM did not end the process within stop_timeout.
    if (!process->wait_for_exit(stop_timeout)) {
        process->send_signal(SIGKILL);
        process->wait_for_exit(stop_timeout);
    }
}

}  // namespace test_support
