// An engine process brought up the way the hosts do it (parameters, process, update thread on a
// thread of its own, ready wait) and torn down the same way; and the engine's log lines, kept.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_api.h"

namespace engine_test {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// The command line that runs the driver program (engine_driver.cpp) with `arguments`.
std::vector<std::string> driver_command(const std::vector<std::string>& arguments);

// Null when the engine refuses.
ProcessHandle make_process(const std::filesystem::path& storage, const Parameters& parameters = {},
                           std::uint32_t chunk_frames = 64);

class RunningProcess {
public:
    RunningProcess(const std::filesystem::path& storage, std::uint16_t json_port,
                   const Parameters& parameters = {}, std::uint32_t chunk_frames = 64);
    RunningProcess(const RunningProcess&) = delete;
    RunningProcess& operator=(const RunningProcess&) = delete;
    ~RunningProcess();

    ProcessHandle handle() const { return process_; }
    // The result of orbine_WaitUpdateThreadReady(process, 5000).
    int ready() const { return ready_; }
    // Stops the update thread; true when orbine_StartUpdateThread returned within `timeout`.
    bool stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    ProcessHandle process_ = nullptr;
    std::thread update_thread_;
    std::atomic<bool> returned_{false};
    int ready_ = -1;
};

// Installs a log callback at the highest severity and keeps every line until destroyed.
class LogCapture {
public:
    explicit LogCapture(int severity = 10);
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    ~LogCapture();
    std::vector<std::pair<int, std::string>> lines() const;
    // True when a line of `level` holds `text` within `timeout`.
    bool wait_for(int level, const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
    bool contains(const std::string& text) const;
};

}  // namespace engine_test
