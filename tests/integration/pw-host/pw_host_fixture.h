// Runs the real pw-host (with the stand-in engine) on a private PipeWire daemon, and the tools
// the pw-host integration tests share: the node as pw-dump shows it, links, the log.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "pipewire_daemon.h"
#include "pipewire_test_client.h"
#include "recording_check.h"
#include "temp_dir.h"

namespace pw_host_test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

inline constexpr const char* media_name = "TAVELO ORBINE.VX";

// The build tree whose pw-host and stand-in engine the tests run: this one, or the one that
// ORBINE_PROGRAM_DIR names (a cross build's, run under ORBINE_EMULATOR as a client of the native
// daemon).
std::string program_dir();
std::string pw_host_path();
// The recording fake engine in place of the stand-in, writing its calls to `call_log`.
test_support::EnvChanges fake_engine_env(const std::filesystem::path& call_log);

// The node and its ports as pw-dump shows them.
struct NodeView {
    Json node;
    std::vector<Json> ports;  // in registration order
};

class PwHostTest : public ::testing::Test {
protected:
    void TearDown() override { end_host(); }

    // Starts pw-host with a private state directory and JSON port, on this fixture's daemon;
    // through `launcher` (a program and its arguments that execs the rest) when one is given;
    // its output and error stream where `streams` says. A pw-host still running from before is
    // ended first.
    void start_host(std::vector<std::string> args = {}, test_support::EnvChanges env = {},
                    std::vector<std::string> launcher = {},
                    const test_support::ChildStreams& streams = {});
    // Ends a pw-host that still runs so that it leaves nothing behind: SIGTERM and its own stop,
    // which removes its icon file; only when it has not ended 10 s later, SIGKILL, and the icon
    // file its node named is removed here.
    void end_host();
    test_support::EnvChanges host_env() const;
    // Sends the signal (SIGTERM, SIGINT), then expects the clean exit: status 0.
    void expect_clean_stop(int signal_number);
    // Polls pw-dump until the node of the running pw-host carries four ports; notes the icon
    // file it names.
    std::optional<NodeView> wait_for_node(std::chrono::milliseconds timeout = 20s);
    // pw-link, retried until the ports exist; false on time-out.
    bool link(const std::string& output, const std::string& input) const;
    // player:play_1/2 -> pw-host FL/FR -> recorder:rec_1/2; `node_name` is pw-host's node.name.
    bool link_through(const test_support::PipeWireTestClient& player,
                      const test_support::PipeWireTestClient& recorder,
                      const std::string& node_name = "orbine") const;
    // The frames per chunk of the instance made last, from pw-host's log; 0 when none yet.
    std::uint32_t last_chunk() const;
    // Polls pw-host's log until `text` has appeared `count` times.
    bool wait_for_log(const std::string& text, int count = 1,
                      std::chrono::milliseconds timeout = 20s) const;
    std::string host_log() const { return host ? host->err() : ""; }

    test_support::PipeWireDaemon daemon;
    test_support::TempDir state_dir;
    std::uint16_t json_port = 0;
    std::unique_ptr<test_support::ChildProcess> host;
    std::string host_icon;  // the icon file named by the node of `host`, once seen
};

// What the player played on `channel` `delay` frames before clock frame `frame`: silence before
// the clock's start.
float played_before(int channel, std::uint64_t frame, std::uint32_t delay);

// The gain the output should have at a clock frame.
using GainAt = std::function<float(std::uint64_t frame)>;

// The recording checked against the played signal from sample `from` on, past the silence that
// comes before the signal reaches the recorder: every later sample must be the signal `delay`
// frames earlier times the gain; only within two periods of a reported xrun is a wrong one excused.
test_support::RecordingCheck check_signal(
    const test_support::PipeWireRecording& recording, std::uint32_t delay,
    const GainAt& gain = [](std::uint64_t) { return 1.0f; }, std::size_t from = 0);

}  // namespace pw_host_test
