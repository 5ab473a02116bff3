/*
 * Brings up engine processes for tests and collects the engine's log lines. RunningProcess runs
 * the update thread on a thread of its own and waits up to 5000 ms for it, then stops and joins it
 * before orbine_ExitProcess. LogCapture routes the log callback into a shared list guarded by a
 * mutex.
 */
#include "engine_fixture.h"

#include <mutex>
#include <sstream>

namespace engine_test {

namespace {

std::mutex log_mutex;
std::vector<std::pair<int, std::string>> log_lines;

void keep_line(int level, const char* text) {
    std::lock_guard lock(log_mutex);
    log_lines.emplace_back(level, text == nullptr ? "" : text);
}

}  // namespace

std::vector<std::string> driver_command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command;
    // ENGINE_DRIVER_EMULATOR is split on whitespace into words that go before the driver; when it
    // holds no words, the command starts with the driver itself.
    std::istringstream emulator(ENGINE_DRIVER_EMULATOR);
    for (std::string word; emulator >> word;) command.push_back(word);
    command.push_back(ENGINE_DRIVER);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

ProcessHandle make_process(const std::filesystem::path& storage, const Parameters& parameters,
                           std::uint32_t chunk_frames) {
    ParameterSetHandle set = orbine_NewParameters();
    for (const auto& [key, value] : parameters) {
        orbine_SetParameter(set, key.c_str(), value.c_str());
    }
    ProcessHandle process = orbine_InitProcess3(storage.c_str(), set, chunk_frames);
    orbine_FreeParameters(set);
    return process;
}

RunningProcess::RunningProcess(const std::filesystem::path& storage, std::uint16_t json_port,
                               const Parameters& parameters, std::uint32_t chunk_frames)
    : process_(make_process(storage, parameters, chunk_frames)) {
    // A refused process gets no thread, so stop returns true at once because the thread is not
    // joinable, and ready_ stays -1.
    if (process_ == nullptr) return;
    update_thread_ = std::thread([this, json_port] {
        orbine_StartUpdateThread(process_, json_port);
        // Set when orbine_StartUpdateThread returns, so stop can tell a return within the timeout
        // from a later one.
        returned_ = true;
    });
    ready_ = orbine_WaitUpdateThreadReady(process_, 5000);
}

bool RunningProcess::stop(std::chrono::milliseconds timeout) {
    if (!update_thread_.joinable()) return true;
    orbine_StopUpdateThread(process_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!returned_ && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool in_time = returned_;
    // join waits even past the deadline; the result only reports whether the return came in time.
    update_thread_.join();
    return in_time;
}

RunningProcess::~RunningProcess() {
    stop();
    // The update thread is stopped first, so ExitProcess runs with no thread still serving; for a
    // refused process it gets null.
    orbine_ExitProcess(process_);
}

LogCapture::LogCapture(int severity) {
    {
        std::lock_guard lock(log_mutex);
        // Clears the lines of any earlier capture, so lines() shows only this capture's lines.
        log_lines.clear();
    }
    orbine_SetLogSeverity(severity);
    orbine_SetLoggerCallback(keep_line);
}

LogCapture::~LogCapture() { orbine_SetLoggerCallback(nullptr); }

std::vector<std::pair<int, std::string>> LogCapture::lines() const {
    std::lock_guard lock(log_mutex);
    return log_lines;
}

bool LogCapture::contains(const std::string& text) const {
    for (const auto& line : lines()) {
        if (line.second.find(text) != std::string::npos) return true;
    }
    return false;
}

bool LogCapture::wait_for(int level, const std::string& text,
                          std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& line : lines()) {
            if (line.first == level && line.second.find(text) != std::string::npos) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace engine_test
