// jack-host on a real JACK server (dummy driver) whose period size changes under it, as
// jack_bufsize changes it. The stand-in engine offers chunks of 32, 64, 128 and 256 frames, so a
// jack-host started at 256 runs chunks of 256: a period of 128 holds no whole chunk and must give
// silence, while 256 and 512 must come out sample-exact, with no delay and at unity gain.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <set>
#include <string>

#include "count_occurrences.h"
#include "jack_host_program.h"
#include "jack_server.h"
#include "jack_test_client.h"
#include "net.h"
#include "poll_until.h"
#include "recording_expectations.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::JackServer;
using test_support::JackServerConfig;
using test_support::JackTestClient;
using test_support::RecordingCheck;
using PortSet = std::set<std::string>;

constexpr auto generous = 20s;
constexpr std::uint32_t rate = 48000;
constexpr std::uint32_t short_check = rate / 2;
// Long enough that a wrong sample every few seconds shows.
constexpr std::uint32_t long_check = 20 * rate;
const char* const host_port_names[] = {"in_1", "in_2", "out_1", "out_2"};

// A private server, jack-host on it with its automatic connections, a player feeding jack-host's
// inputs and a recorder on its outputs.
class JackHostBufferSize : public ::testing::Test {
protected:
    void start(std::uint32_t period) {
        server = std::make_unique<JackServer>(JackServerConfig{rate, period, 2, 2});
        host_name = server->client_name("orbine");
        test_support::EnvChanges env = server->client_env();
        env["STATE_DIR"] = state.path().string();
        env["PROC_PORT"] = std::to_string(test_support::free_tcp_port());
        host = std::make_unique<ChildProcess>(jack_host_command({"-C", host_name}),
                                              clean_host_env(env));
        player =
            std::make_unique<JackTestClient>(server->name(), server->client_name("player"), 2, 0);
        recorder = std::make_unique<JackTestClient>(server->name(), server->client_name("recorder"),
                                                    0, 2, long_check + rate);
        // The last automatic connection is out_2's; jack-host makes them all right after it is
        // activated.
        ASSERT_TRUE(
            test_support::poll_until([&] { return connections() == automatic(); }, generous))
            << host->err() << server->log();
    }

    std::string host_port(const std::string& port) const { return host_name + ":" + port; }

    // Every connection of jack-host's four ports, as "port > peer" pairs.
    PortSet connections() const {
        PortSet pairs;
        for (const char* port : host_port_names) {
            for (const std::string& peer : recorder->connections(host_port(port)))
                pairs.insert(std::string(port) + " > " + peer);
        }
        return pairs;
    }

    static PortSet automatic() {
        return {"in_1 > system:capture_1", "in_2 > system:capture_2", "out_1 > system:playback_1",
                "out_2 > system:playback_2"};
    }

    // The player on both inputs (the capture ports taken off when `only_player`), the recorder on
    // both outputs; the playback connections stay.
    void wire_test_clients(bool only_player) {
        for (int c = 0; c < 2; ++c) {
            const std::string n = std::to_string(c + 1);
            if (only_player) {
                ASSERT_TRUE(player->disconnect("system:capture_" + n, host_port("in_" + n)));
            }
            ASSERT_TRUE(player->connect(player->output_port(c), host_port("in_" + n)));
            ASSERT_TRUE(recorder->connect(host_port("out_" + n), recorder->input_port(c)));
        }
    }

    // A new recording of at least `frames` frames, compared with the played signal (no delay,
    // unity gain) or with silence.
    RecordingCheck record(std::uint32_t frames, bool silent) {
        recorder->start_recording();
        EXPECT_TRUE(recorder->wait_recorded(frames, generous + frames / rate * 1s)) << host->err();
        const test_support::Recording recording = recorder->recording();
        if (!silent) return test_support::check_signal(recording, recorder->xrun_margin());
        return test_support::check_recording(
            recording.unwrapped(), [](int, std::uint64_t) { return 0.0f; },
            recorder->xrun_margin());
    }

    // SIGINT, then what jack-host printed in all.
    std::string stop_host() {
        host->send_signal(SIGINT);
        const auto result = host->wait_for_exit(generous);
        EXPECT_TRUE(result && result->exited && result->exit_status == 0)
            << "jack-host did not stop cleanly: " << host->err();
        return result ? result->err : host->err();
    }

    test_support::TempDir state;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<JackTestClient> player;
    std::unique_ptr<JackTestClient> recorder;
    std::string host_name;
};

TEST_F(JackHostBufferSize, StaysInTheGraphSilentWhileNoChunkFitsAndExactWheneverOneDoes) {
    ASSERT_NO_FATAL_FAILURE(start(256));
    ASSERT_NO_FATAL_FAILURE(wire_test_clients(true));
    const PortSet wired = connections();
    {
        SCOPED_TRACE("at 256");
        test_support::expect_clean_recording(record(short_check, false), short_check);
    }

    const std::uint32_t refusals_from = recorder->frame_time();
    ASSERT_TRUE(recorder->set_buffer_size(128));
    {
        SCOPED_TRACE("at 128");
        // Exact zeros: neither the last period again nor whatever the buffers held.
        test_support::expect_clean_recording(record(short_check, true), short_check);
        // Long enough at 128 for the reminder a second after the first line.
        const std::uint32_t refused_for = 5 * rate / 2;
        ASSERT_TRUE(test_support::poll_until(
            [&] { return recorder->frame_time() - refusals_from >= refused_for; }, generous + 3s));
        EXPECT_EQ(connections(), wired);
        std::cout << "connections of jack-host's ports at 128: " << connections().size() << " of "
                  << wired.size() << std::endl;
    }
    ASSERT_TRUE(recorder->set_buffer_size(256));
    const std::uint32_t refused_frames = recorder->frame_time() - refusals_from;
    {
        SCOPED_TRACE("back at 256");
        test_support::expect_clean_recording(record(long_check, false), long_check);
    }

    ASSERT_TRUE(recorder->set_buffer_size(512));
    {
        SCOPED_TRACE("at 512");
        test_support::expect_clean_recording(record(short_check, false), short_check);
    }

    // One line at the first refused period, then one a second of the server's time at most;
    // the frame time is an estimate, good to a period.
    const std::size_t lines = test_support::count_occurrences(
        stop_host(), "ERROR JACK bad number of frames 128 (expect a multiple of 256)\n");
    std::cout << "ERROR lines at 128: " << lines << " in " << refused_frames << " frames"
              << std::endl;
    EXPECT_GE(lines, 2u);
    EXPECT_LE(lines, 1 + (refused_frames + 256) / rate);
}

TEST_F(JackHostBufferSize, ServerStartedAtAPeriodNoChunkDividesGetsConnectedOutputsAndSilence) {
    // No chunk size fits 48 frames: the engine takes its default of 64.
    ASSERT_NO_FATAL_FAILURE(start(48));
    EXPECT_EQ(connections(), automatic());
    ASSERT_NO_FATAL_FAILURE(wire_test_clients(false));
    test_support::expect_clean_recording(record(short_check, true), short_check);
    EXPECT_NE(stop_host().find("ERROR JACK bad number of frames 48 (expect a multiple of 64)\n"),
              std::string::npos);
}

}  // namespace
