// A private JACK server for one test: jackd with the dummy driver under a server name of its own,
// so that tests can run in parallel. Started by the constructor, stopped by process id.
//
// JACK's shared registry holds at most 8 servers on a machine, and the entry of a killed server
// is reclaimed only by a later server of the same name. So the names come from a small pool, each
// held by a lock file while its server runs: a test waits for a free name instead of failing, and
// a name whose server was killed is cleaned up by its next user.
//
// libjack names a client's notification socket after the client alone, not its server: two
// clients of one name opening at the same moment on two servers break each other's open
// ("status = 0x21"). So every client a test opens, jack-host included (-C), takes its name from
// client_name(), which is unique among the servers running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace test_support {

struct JackServerConfig {
    std::uint32_t rate = 48000;
    std::uint32_t period = 256;
    int capture_ports = 2;   // system:capture_1 ...
    int playback_ports = 2;  // system:playback_1 ...
};

class JackServer {
public:
    // Takes a free name, starts jackd and waits until a client can connect; throws
    // std::runtime_error when no server comes up within a minute.
    explicit JackServer(const JackServerConfig& config = {});
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    // Stops the server (SIGTERM, then SIGKILL) when it still runs.
    ~JackServer();

    const std::string& name() const { return name_; }
    // `base` made unique for this server, e.g. "orbine" -> "orbine-s3".
    std::string client_name(const std::string& base) const;
    const JackServerConfig& config() const { return config_; }
    pid_t pid() const { return server_->pid(); }
    // JACK_DEFAULT_SERVER for programs that should reach this server, and JACK_NO_START_SERVER
    // so that none of them starts a server of its own.
    EnvChanges client_env() const;
    // Sends `signal_number` and waits for jackd to end; empty when it is still running.
    std::optional<ProcessResult> stop(int signal_number,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What jackd printed so far.
    std::string log() const { return server_->out() + server_->err(); }

private:
    // One try under the pool name `slot`; false when that jackd ended without serving.
    bool try_start(int slot);

    JackServerConfig config_;
    // The folder JACK_DRIVER_DIR names for jackd; none for jackd's own.
    std::unique_ptr<TempDir> driver_dir_;
    int slot_ = -1;
    std::string name_;
    int lock_fd_ = -1;
    std::unique_ptr<ChildProcess> server_;
    bool stopped_ = false;
};

// A server name that no server uses, outside the pool; for tests that need one nothing serves.
std::string unique_jack_server_name();

}  // namespace test_support
