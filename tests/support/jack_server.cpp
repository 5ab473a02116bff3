#include "jack_server.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// Leaves two of JACK's eight registry entries to servers that are not ours.
constexpr int pool_size = 6;
constexpr auto start_timeout = std::chrono::seconds(60);

// The server program as the build found it (tests/support/CMakeLists.txt): natively the machine's
// jackd with the drivers it was built with; in a cross build the jackd of the target's
// architecture (a 64-bit jackd does not serve a 32-bit client), with the folder of its drivers.
// ChildProcess runs it under the emulator, as it does every program of the target's.
#ifndef ORBINE_JACKD_DRIVERS
#define ORBINE_JACKD_DRIVERS ""
#endif

std::string pool_name(int slot) { return "orbine-test-" + std::to_string(slot); }

std::vector<std::string> jackd_command(const std::string& name, const JackServerConfig& config) {
    // Synchronous: each period waits for the whole graph, so a loaded machine makes periods
    // late but never lets one client read another's output of the previous period.
    return {ORBINE_JACKD,
            "--no-realtime",
            "--sync",
            "-n",
            name,
            "-d",
            "dummy",
            "-r",
            std::to_string(config.rate),
            "-p",
            std::to_string(config.period),
            "-C",
            std::to_string(config.capture_ports),
            "-P",
            std::to_string(config.playback_ports)};
}

// jackd finds its drivers by reading the folder JACK_DRIVER_DIR names. A 32-bit jackd under
// qemu-arm cannot read a folder on ext4: the kernel answers the 64-bit emulator with 64-bit
// directory offsets, which a 32-bit readdir() cannot return, and it ends with EOVERFLOW before the
// first entry ("Could not find any drivers"). On a tmpfs the offsets are small. So the dummy
// driver, the only one the tests use, is copied into a folder in /dev/shm (the test's private one
// in a cross build), one per server; none without a driver folder from the build.
std::unique_ptr<TempDir> copy_dummy_driver() {
    const std::filesystem::path drivers = ORBINE_JACKD_DRIVERS;
    if (drivers.empty()) return nullptr;
    auto dir = std::make_unique<TempDir>("/dev/shm");
    std::filesystem::copy_file(drivers / "jack_dummy.so", dir->path() / "jack_dummy.so");
    return dir;
}

// The lock file of a pool name, taken without waiting; -1 when another test holds it.
int try_lock(int slot) {
    const std::string path = "/tmp/orbine-jack-" + std::to_string(slot) + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// jackd listens on /dev/shm/jack_<name>_<uid>_0 once it is up.
std::filesystem::path server_socket(const std::string& name) {
    return "/dev/shm/jack_" + name + "_" + std::to_string(getuid()) + "_0";
}

// A server that was killed leaves its socket and semaphores behind; their names carry the server
// name, which is ours while we hold its lock. Its shared memory goes to the next server started.
void remove_leftovers(const std::string& name) {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
        if (entry.path().filename().string().find("_" + name + "_") != std::string::npos)
            std::filesystem::remove(entry.path(), ignored);
    }
}

bool client_can_connect(const std::string& name, const std::string& probe_name) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        probe_name.c_str(), static_cast<jack_options_t>(JackNoStartServer | JackServerName),
        &status, name.c_str());
    if (client == nullptr) return false;
    jack_client_close(client);
    return true;
}

}  // namespace

std::string unique_jack_server_name() {
    static std::atomic<unsigned> counter{0};
    return "orbine-none-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

JackServer::JackServer(const JackServerConfig& config)
    : config_(config), driver_dir_(copy_dummy_driver()) {
    const auto deadline = std::chrono::steady_clock::now() + start_timeout;
    std::string last_log = "no free server name";
    while (std::chrono::steady_clock::now() < deadline) {
        for (int slot = 0; slot < pool_size; ++slot) {
            if (try_start(slot)) return;
            if (server_) last_log = log();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("jackd did not start: " + last_log);
}

bool JackServer::try_start(int slot) {
    lock_fd_ = try_lock(slot);
    if (lock_fd_ < 0) return false;
    slot_ = slot;
    name_ = pool_name(slot);
    remove_leftovers(name_);
    EnvChanges env;
    if (driver_dir_) env["JACK_DRIVER_DIR"] = driver_dir_->path().string();
    server_ = std::make_unique<ChildProcess>(jackd_command(name_, config_), env);
    stopped_ = false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool up = false;
    while (server_->running() && std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(server_socket(name_)) &&
            client_can_connect(name_, client_name("probe"))) {
            up = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (up) return true;
    // Too many servers on the machine, or a stray server under this name: try another.
    stop(SIGKILL);
    remove_leftovers(name_);
    close(lock_fd_);
    lock_fd_ = -1;
    return false;
}

JackServer::~JackServer() {
    if (!stopped_ && !stop(SIGTERM)) stop(SIGKILL);
    remove_leftovers(name_);
    close(lock_fd_);
}

std::string JackServer::client_name(const std::string& base) const {
    return base + "-s" + std::to_string(slot_);
}

EnvChanges JackServer::client_env() const {
    return {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_START_SERVER", "1"}};
}

std::optional<ProcessResult> JackServer::stop(int signal_number,
                                              std::chrono::milliseconds timeout) {
    server_->send_signal(signal_number);
    auto result = server_->wait_for_exit(timeout);
    if (result) stopped_ = true;
    return result;
}

}  // namespace test_support
