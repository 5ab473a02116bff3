// The backend a web server of this process uses: the same protocol as the JSON port, safe beside
// the JSON port's clients and the audio thread, every change saved in order.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/process_facts.h"
#include "child_process.h"
#include "engine_api.h"
#include "net.h"
#include "temp_dir.h"
#include "web/config_backend.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Storage is the temporary directory, so the state.json that the second test reads is written
// there.
ProcessHandle make_process(const std::filesystem::path& storage) {
    ParameterSetHandle set = orbine_NewParameters();
    ProcessHandle process = orbine_InitProcess3(storage.c_str(), set, 64);
    orbine_FreeParameters(set);
    return process;
}

// e.g. set_line(-20) gives {"set":{"in":{"gain":-20}}}.
std::string set_line(int db) { return R"({"set":{"in":{"gain":)" + std::to_string(db) + "}}}"; }

TEST(LocalBackendTest, SpeaksTheProtocolWithACursorOfItsOwn) {
    test_support::TempDir dir;
    ProcessHandle process = make_process(dir.path());
    ASSERT_NE(process, nullptr);
    const auto backend = orbine_engine::make_local_backend(process);
    EXPECT_EQ(json::parse(backend->request(R"({"get":null})").value()),
              json::parse(R"({"in":{"gain":0.0},"metadata":{}})"));
    EXPECT_EQ(backend->request(set_line(-20)), R"({"ok":true})");
    // The first change request returns what differs since this backend last asked; the second
    // finds nothing new and returns an empty object.
    EXPECT_EQ(backend->request(R"({"change":null})"), R"({"in":{"gain":-20.0}})");
    EXPECT_EQ(backend->request(R"({"change":null})"), "{}");
    // 99 is above the 24 dB limit, so the set is refused with an error field instead of ok.
    EXPECT_EQ(json::parse(backend->request(set_line(99)).value())["error"],
              "\"in.gain\" out of range (-60 to 24 dB)");
    EXPECT_EQ(orbine_engine::process_storage_dir(process), dir.path());
    orbine_ExitProcess(process);
}

TEST(LocalBackendTest, WebThreadsJsonClientsAndTheAudioTogether) {
    test_support::TempDir dir;
    ProcessHandle process = make_process(dir.path());
    ASSERT_NE(process, nullptr);
    const std::uint16_t port = test_support::free_tcp_port();
    // The update thread serves the JSON port, which the LineClient below uses alongside the
    // backend.
    std::thread update([&] { orbine_StartUpdateThread(process, port); });
    ASSERT_EQ(orbine_WaitUpdateThreadReady(process, 5000), 0);
    const auto backend = orbine_engine::make_local_backend(process);

    std::atomic<bool> running{true};
    std::thread audio([&] {
        std::vector<float> in(64, 1.0f), out(64);
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {out.data(), out.data()};
        while (running) orbine_ProcessAudio_Planar(process, ins, outs);
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < 200; ++i) {
                // Writer w sets values from -10w to -10w-9, e.g. writer 3 sets -30 to -39, all
                // within -60 to 24 dB, so every set must succeed.
                ASSERT_EQ(backend->request(set_line(-(w * 10 + i % 10))), R"({"ok":true})");
                ASSERT_TRUE(backend->request(R"({"get":null})"));
            }
        });
    }
    test_support::LineClient client;
    ASSERT_TRUE(client.connect(port));
    for (int i = 0; i < 200; ++i) {
        // The port client sets 0 to -49 while the four writers and the audio thread are running.
        ASSERT_TRUE(client.send_line(set_line(-(i % 50))));
        ASSERT_EQ(client.read_line(), R"({"ok":true})");
    }
    for (auto& writer : writers) writer.join();
    // The audio thread stops only after all writers have finished, so it runs through every write.
    running = false;
    audio.join();

    // The file holds the last change, whoever made it.
    const json config = json::parse(backend->request(R"({"get":null})").value());
    EXPECT_EQ(json::parse(test_support::read_file(dir.path() / "state.json"))["in"], config["in"]);
    // The update thread is stopped and joined before the process is exited, since it uses the
    // process handle.
    orbine_StopUpdateThread(process);
    update.join();
    orbine_ExitProcess(process);
}

}  // namespace
