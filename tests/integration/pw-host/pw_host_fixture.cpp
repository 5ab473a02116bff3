/*
 * Implements the pw-host test fixture. It starts pw-host as a child process with the fixture's
 * environment merged under the caller's. It polls pw-dump for the node and its ports, links ports
 * with pw-link, and reads values out of pw-host's error stream. `start_host` always ends any
 * earlier host first. `wait_for_node` records `host_icon`, which `end_host` uses only when it had
 * to SIGKILL. `check_signal` turns a recording into a comparison against the played signal,
 * delayed and scaled.
 */
#include "pw_host_fixture.h"

#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

#include "net.h"

namespace pw_host_test {

namespace {

// The "info.props" of a pw-dump object; empty for objects that have none.
Json props_of(const Json& object) {
    const auto info = object.find("info");
    // A missing or non-object "info" gives the same empty result as an object without props, so
    // callers need no separate checks.
    if (info == object.end() || !info->is_object()) {
        return Json::object();
    }
    const auto props = info->find("props");
    return props != info->end() && props->is_object() ? *props : Json::object();
}

}  // namespace

std::string program_dir() {
    const char* given = std::getenv("ORBINE_PROGRAM_DIR");
    // Without the variable, pw-host is taken from the build tree that ORBINE_BINARY_DIR names at
    // compile time.
    return given != nullptr ? given : ORBINE_BINARY_DIR;
}

std::string pw_host_path() { return program_dir() + "/pw-host/pw-host"; }

test_support::EnvChanges PwHostTest::host_env() const {
    test_support::EnvChanges env = daemon.client_env();
    env["STATE_DIR"] = state_dir.path().string();
    // These names get no value here, overriding whatever `daemon.client_env()` supplies for them,
    // so pw-host does not pick them up.
    for (const char* name : {"PROC_PORT", "HTTP_PORT", "HTTPS_PORT", "PROC_VERB"}) {
        env[name] = std::nullopt;
    }
    return env;
}

test_support::EnvChanges fake_engine_env(const std::filesystem::path& call_log) {
    return {{"LD_LIBRARY_PATH", program_dir() + "/fake_engine_lib"},
            {"ORBINE_FAKE_LOG", call_log.string()}};
}

void PwHostTest::start_host(std::vector<std::string> args, test_support::EnvChanges env,
                            std::vector<std::string> launcher,
                            const test_support::ChildStreams& streams) {
    // This runs before `host_icon` is cleared, because after a SIGKILL `end_host` deletes the icon
    // that `host_icon` still names.
    end_host();
    host_icon.clear();
    // A fresh port on every start goes both into pw-host's "-j" argument and into `json_port`,
    // where tests read it.
    json_port = test_support::free_tcp_port();
    // The launcher's words come first, so it execs pw-host with the remaining words. With an empty
    // launcher, pw-host itself is argv[0].
    std::vector<std::string> argv = std::move(launcher);
    argv.insert(argv.end(), {pw_host_path(), "-j", std::to_string(json_port)});
    argv.insert(argv.end(), args.begin(), args.end());
    test_support::EnvChanges merged = host_env();
    // The caller's entries replace `host_env()` entries of the same name.
    for (auto& [name, value] : env) {
        merged[name] = value;
    }
    host = std::make_unique<test_support::ChildProcess>(argv, merged, streams);
}

void PwHostTest::end_host() {
    if (!host || !host->running()) {
        return;
    }
    // Far above a stop's usual fraction of a second, also under a sanitizer or an emulator.
    constexpr std::chrono::seconds stop_bound = 10s;
    host->send_signal(SIGTERM);
    if (host->wait_for_exit(stop_bound)) {
        return;
    }
    std::cerr << "pw-host did not stop within " << stop_bound.count() << " s of SIGTERM; killed\n";
    host->send_signal(SIGKILL);
    // After SIGKILL, the outcome of the wait is not checked.
    host->wait_for_exit(stop_bound);
    if (!host_icon.empty()) {
        std::error_code ignored;
        std::filesystem::remove(host_icon, ignored);
    }
}

void PwHostTest::expect_clean_stop(int signal_number) {
    host->send_signal(signal_number);
    const std::optional<test_support::ProcessResult> result = host->wait_for_exit(30s);
    // ASSERT returns from the method when the wait timed out, so `result` is dereferenced below
    // only when it holds a value.
    ASSERT_TRUE(result) << "still running after signal " << signal_number << "\n" << host_log();
    EXPECT_TRUE(result->exited) << "signal " << result->term_signal << "\n" << host_log();
    EXPECT_EQ(result->exit_status, 0) << host_log();
    EXPECT_FALSE(result->core_dumped);
}

std::optional<NodeView> PwHostTest::wait_for_node(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        const test_support::ProcessResult dump = daemon.run_tool({"pw-dump"});
        // Parsing does not throw. Truncated or failed output yields a non-array, which simply
        // triggers another poll.
        const Json objects = Json::parse(dump.out, nullptr, false);
        if (objects.is_array()) {
            for (const Json& object : objects) {
                const Json props = props_of(object);
                if (object.value("type", "") != "PipeWire:Interface:Node" ||
                    props.value("media.name", "") != media_name) {
                    continue;
                }
                NodeView view{object, {}};
                for (const Json& port : objects) {
                    if (port.value("type", "") == "PipeWire:Interface:Port" &&
                        props_of(port).value("node.id", -1) == object["id"]) {
                        view.ports.push_back(port);
                    }
                }
                // Ports are ordered by ascending object.serial, and a missing serial counts as 0.
                std::sort(view.ports.begin(), view.ports.end(), [](const Json& a, const Json& b) {
                    return props_of(a).value("object.serial", 0u) <
                           props_of(b).value("object.serial", 0u);
                });
                // Ports are registered after the node, so a node showing two of its four ports is
                // polled again 100 ms later.
                if (view.ports.size() >= 4) {
                    host_icon = props.value("application.icon-name", "");
                    return view;
                }
            }
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

bool PwHostTest::link(const std::string& output, const std::string& input) const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The deadline is checked only after a failed attempt, so at least one pw-link runs even with
    // a past deadline.
    while (daemon.run_tool({"pw-link", output, input}).exit_status != 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

bool PwHostTest::link_through(const test_support::PipeWireTestClient& player,
                              const test_support::PipeWireTestClient& recorder,
                              const std::string& node_name) const {
    const std::string channels[] = {"FL", "FR"};
    // Channel 0 pairs with FL and channel 1 with FR. The first failed link ends the loop.
    for (int ch = 0; ch < 2; ++ch) {
        const std::string port = node_name + ":" + channels[ch];
        if (!link(player.output_port(ch), port) || !link(port, recorder.input_port(ch))) {
            return false;
        }
    }
    return true;
}

std::uint32_t PwHostTest::last_chunk() const {
    const std::string log = host_log();
    const std::string marker = "frames per chunk=";
    // `rfind` picks the newest instance's line. For example, "frames per chunk=480 ..." yields
    // 480, since `stoul` stops at the first non-digit.
    const std::size_t at = log.rfind(marker);
    if (at == std::string::npos) {
        return 0;
    }
    return static_cast<std::uint32_t>(std::stoul(log.substr(at + marker.size())));
}

bool PwHostTest::wait_for_log(const std::string& text, int count,
                              std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        const std::string log = host_log();
        int seen = 0;
        // Each search resumes past the end of the previous match, so matches never overlap. For
        // example, "aa" counts once in "aaa".
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + text.size())) {
            ++seen;
        }
        if (seen >= count) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
}

float played_before(int channel, std::uint64_t frame, std::uint32_t delay) {
    // Before the delay has elapsed, the player had not started. For example, with delay 256 and
    // frame 100 the result is 0.
    return frame < delay ? 0.0f : test_support::pipewire_test_signal(channel, frame - delay);
}

test_support::RecordingCheck check_signal(const test_support::PipeWireRecording& recording,
                                          std::uint32_t delay, const GainAt& gain,
                                          std::size_t from) {
    // The links reach the graph one by one: each channel's signal may arrive a cycle apart.
    std::size_t first_sound = from;
    for (const std::vector<float>& channel : recording.channels) {
        const auto sound = std::find_if(channel.begin() + static_cast<std::ptrdiff_t>(from),
                                        channel.end(), [](float sample) { return sample != 0.0f; });
        // The latest first non-zero sample across all channels is taken. A silent channel pushes
        // `first_sound` to the end of the recording.
        first_sound = std::max(first_sound, static_cast<std::size_t>(sound - channel.begin()));
    }
    const std::uint32_t period =
        recording.periods.empty()
            ? 0
            : *std::max_element(recording.periods.begin(), recording.periods.end());
    // The longest period seen sets the margin: periods of 128 and 256 excuse 512 frames on either
    // side of an xrun. With no periods the margin is zero.
    const test_support::XrunMargin margin{2ull * period, 2ull * period};
    return test_support::check_recording(
        recording,
        [&](int channel, std::uint64_t frame) {
            // The expected sample is the signal `delay` frames earlier, times the gain at the
            // recorded frame.
            return played_before(channel, frame, delay) * gain(frame);
        },
        margin, first_sound);
}

}  // namespace pw_host_test
