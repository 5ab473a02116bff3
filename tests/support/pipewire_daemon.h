// A private PipeWire for one test fixture: its own runtime directory, a dbus-daemon session bus,
// pipewire (with a null sink) and wireplumber, started by the constructor and stopped by process
// id, so that tests can run in parallel and never touch a desktop's daemon.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace test_support {

class PipeWireDaemon {
public:
    // Waits until pipewire takes clients and wireplumber has set up its metadata; throws
    // std::runtime_error when that does not happen in time.
    PipeWireDaemon();
    PipeWireDaemon(const PipeWireDaemon&) = delete;
    PipeWireDaemon& operator=(const PipeWireDaemon&) = delete;
    // Stops wireplumber, pipewire and the bus (SIGTERM, then SIGKILL), whatever still runs.
    ~PipeWireDaemon();

    // The daemon's socket: a client connects with it as its remote name.
    std::string socket() const;
    // What a program needs to reach this daemon and no other.
    EnvChanges client_env() const;
    // Runs a PipeWire tool (pw-cli, pw-link, pw-metadata, ...; a bare name is taken from
    // /usr/bin) against this daemon.
    ProcessResult run_tool(const std::vector<std::string>& argv,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
    // pw-metadata -n settings 0 <key> <value>; false when the tool failed.
    bool set_setting(const std::string& key, const std::string& value) const;
    // Kills pipewire itself (SIGKILL), leaving its clients without a daemon.
    void kill_pipewire();
    // What the three processes printed so far.
    std::string log() const;

private:
    // Polls `ready` while `process` runs; throws when it ends or the time is up.
    void wait_until(const char* what, ChildProcess& process, const std::function<bool()>& ready);
    void stop(std::unique_ptr<ChildProcess>& process);

    TempDir dir_;
    std::filesystem::path runtime_;
    std::unique_ptr<ChildProcess> bus_;
    std::unique_ptr<ChildProcess> pipewire_;
    std::unique_ptr<ChildProcess> wireplumber_;
};

}  // namespace test_support
