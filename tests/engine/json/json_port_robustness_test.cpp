// Bad and hostile clients of the JSON port: malformed lines, huge lines, too many, half-open and
// slow clients. None may crash the engine or hold up the update thread or the audio.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "fuzz_input.h"
#include "net.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using test_support::LineClient;
using namespace std::chrono_literals;

// A line of exactly MAX_LINE bytes is still accepted, and 65537 bytes is one over. This matches
// the "more than 65536 bytes" error text expected further down.
constexpr std::size_t MAX_LINE = 64 * 1024;

// Members are built in declaration order. The log capture is therefore in place before the process
// logs anything, and dir and port are set before `process` is built from them. Reordering the
// fields would hand the process an unset port or path.
class JsonPortRobustnessTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test talks to a port that
    // nobody serves.
    void SetUp() override { ASSERT_EQ(process.ready(), 0); }

    // True when `on` still gets a configuration for a get.
    static bool still_served(LineClient& on) {
        // A send that fails counts as "not served", the same as a wrong answer.
        if (!on.send_line(R"({"get":null})")) return false;
        const auto answer = on.read_line();
        // With exceptions off, a non-JSON answer parses to a discarded value, and `contains` is
        // false for it. A garbled answer therefore fails the check instead of throwing.
        return answer && json::parse(*answer, nullptr, false).contains("in");
    }

    // Reduces an answer to one comparable string. It gives "(no answer)" when nothing came, and
    // the "error" member of an object when there is one. An object without an error gives "(no
    // error)": for example {"ok":true} becomes "(no error)". A non-object answer comes back
    // verbatim.
    static std::string error_of(const std::optional<std::string>& answer) {
        if (!answer) return "(no answer)";
        const json value = json::parse(*answer, nullptr, false);
        return value.is_object() ? value.value("error", std::string("(no error)")) : *answer;
    }

    engine_test::LogCapture log;
    test_support::TempDir dir;
    std::uint16_t port = test_support::free_tcp_port();
    engine_test::RunningProcess process{dir.path() / "store", port};
};

TEST_F(JsonPortRobustnessTest, MalformedLinesGetAnErrorAndTheConnectionStaysUsable) {
    LineClient client;
    ASSERT_TRUE(client.connect(port));
    // Each line hits a different parser hazard: an embedded NUL, invalid UTF-8, 20000 to 30000
    // levels of nesting, numbers beyond the range of a double, and a lone surrogate escape. Others
    // are trailing bytes, a truncated literal and a terminal escape sequence. The 13-byte
    // constructor keeps the NUL, which a C string would cut off. The longest line is 13 + 30000 +
    // 30000 + 2 = 60015 bytes, still under MAX_LINE, so none of them may close the connection.
    const std::vector<std::string> lines = {
        std::string("{\"get\":\0null}", 13),
        "{\"set\":{\"\xff\xfe\":1}}",
        "\xc3\x28\xa0\xa1",
        std::string(30000, '['),
        std::string(20000, '{'),
        "{\"set\":{\"in\":{\"gain\":1e400}}}",
        "{\"set\":{\"in\":{\"gain\":-1e400}}}",
        "{\"set\":{\"in\":{\"gain\":123456789012345678901234567890}}}",
        "{\"set\":{\"in\":{\"gain\":\"" + std::string(60000, 'x') + "\"}}}",
        "\"\\ud800\"",
        "{\"get\":null}]",
        "nul",
        "\x1b[A",
        "{\"set\":{\"in\":" + std::string(30000, '[') + std::string(30000, ']') + "}}",
        std::string(30000, '[') + std::string(30000, ']'),
    };
    for (const std::string& line : lines) {
        // Only the first 40 bytes are traced, so multi-kilobyte lines don't flood the failure
        // output.
        SCOPED_TRACE(line.substr(0, 40));
        ASSERT_TRUE(client.send_line(line));
        const auto answer = client.read_line();
        ASSERT_TRUE(answer);
        // Every line must be refused with an error. "(no error)" would mean the engine answered
        // with an object that has no "error" member, that is, it accepted the line.
        EXPECT_NE(error_of(answer), "(no error)");
        // The same connection must answer a get after each bad line, so a failure points at the
        // exact line that broke it.
        ASSERT_TRUE(still_served(client));
    }
}

// The fixed seed makes the 600 generated lines the same on every run. Random fragments are mixed
// with whole valid requests, so some sets really change the gain.
TEST_F(JsonPortRobustnessTest, RandomLinesNeverBreakTheConnectionOrTheConfiguration) {
    engine_test::FuzzInput input(
        20261216, {"{",  "}",    "[",    "]",    ":",  ",",   "\"", "get",  "set", "change",
                   "in", "gain", "null", "true", "-6", "1e9", "\\", "\xff", " ",   "metadata"},
        {R"({"get":null})", R"({"change":null})", R"({"set":{"in":{"gain":-6}}})",
         R"({"set":{"in":{"gain":24},"metadata":{"a":"b"}}})"});
    LineClient client;
    ASSERT_TRUE(client.connect(port));
    for (int n = 0; n < 600; ++n) {
        std::string line = input.next();
        // Line ends are the framing, and a blank line gets no answer.
        std::erase_if(line, [](char c) { return c == '\n' || c == '\r'; });
        // Only spaces and tabs count as blank here. The check comes after stripping, because a
        // line of just "\r" only becomes blank once stripped, and a blank line gets no answer to
        // read.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        SCOPED_TRACE(line);
        ASSERT_TRUE(client.send_line(line));
        const auto answer = client.read_line();
        ASSERT_TRUE(answer);
        // Success or error, every answer must be a JSON object. The raw answer is streamed on
        // failure.
        ASSERT_TRUE(json::parse(*answer, nullptr, false).is_object()) << *answer;
    }
    ASSERT_TRUE(client.send_line(R"({"get":null})"));
    // A missing answer becomes the JSON null. Whatever mix of random sets was accepted, the gain
    // must stay within the -60..24 range that the protocol tests confirm.
    const json config = json::parse(client.read_line().value_or("null"));
    const double gain = config["in"]["gain"];
    EXPECT_GE(gain, -60.0);
    EXPECT_LE(gain, 24.0);
}

TEST_F(JsonPortRobustnessTest, ALineOver64KiBIsAnsweredWithAnErrorAndTheConnectionClosed) {
    // The bystander stays connected through every case. This shows that one client's oversized
    // line leaves other connections served.
    LineClient bystander;
    ASSERT_TRUE(bystander.connect(port));
    struct Case {
        std::string bytes;
        bool closes;
    };
    // The cases are 65536 bytes plus a line feed (at the limit, refused only as non-JSON), 65537
    // bytes (one over) and 4 MiB with no line feed at all. The last case must be caught by length
    // alone, without waiting for a line end.
    const std::vector<Case> cases = {
        {std::string(MAX_LINE, 'x') + "\n", false},     // at the limit: just not JSON
        {std::string(MAX_LINE + 1, 'x') + "\n", true},  // one byte over
        {std::string(4 * 1024 * 1024, 'x'), true},      // no line feed at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.size());
        LineClient client;
        ASSERT_TRUE(client.connect(port));
        // Sending runs on its own thread so the answer can be read while the send may still be
        // blocked on full socket buffers. The 4 MiB case is far larger than those buffers.
        std::thread sender([&] { client.send_raw(c.bytes); });
        const auto answer = client.read_line(10s);
        sender.join();
        if (c.closes) {
            EXPECT_EQ(error_of(answer), "line too long (more than 65536 bytes)");
            // After the error line the server must also close the connection, within 10 s.
            EXPECT_TRUE(client.wait_closed(10s));
        } else {
            EXPECT_EQ(error_of(answer), "not a JSON value");
            // A line at the limit is only a bad request, so the connection must keep serving.
            EXPECT_TRUE(still_served(client));
        }
        EXPECT_TRUE(still_served(bystander));
    }
}

TEST_F(JsonPortRobustnessTest, MoreClientsThanTheLimitAreRefusedWithAnError) {
    std::vector<std::unique_ptr<LineClient>> clients;
    // Each client is confirmed served before the next connects, so all 32 surely hold a slot when
    // the extra one arrives.
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<LineClient>());
        ASSERT_TRUE(clients.back()->connect(port));
        ASSERT_TRUE(still_served(*clients.back())) << "client " << i;
    }
    LineClient extra;
    ASSERT_TRUE(extra.connect(port));
    // The refused client gets an error line and is closed without ever sending anything.
    EXPECT_EQ(error_of(extra.read_line()), "too many clients");
    EXPECT_TRUE(extra.wait_closed());
    // Refusing the extra client must not disturb those already served.
    EXPECT_TRUE(still_served(*clients.front()));

    // A slot freed is a slot to take.
    clients.pop_back();
    // The server may not yet have noticed the freed slot, so early attempts can still be refused.
    // Each one is retried with a fresh connection for up to 10 s.
    bool served = false;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        LineClient late;
        ASSERT_TRUE(late.connect(port));
        served = still_served(late);
    }
    EXPECT_TRUE(served);
}

TEST_F(JsonPortRobustnessTest, HalfOpenAndSilentClientsHoldUpNobody) {
    // Three stuck kinds of client are set up: one silent, one holding half a line with no line
    // feed, and one that has shut its write side.
    LineClient silent;
    ASSERT_TRUE(silent.connect(port));
    LineClient half_line;
    ASSERT_TRUE(half_line.connect(port));
    ASSERT_TRUE(half_line.send_raw(R"({"set":{"in":{"gain":)"));
    LineClient half_closed;
    ASSERT_TRUE(half_closed.connect(port));
    ::shutdown(half_closed.fd(), SHUT_WR);

    LineClient client;
    ASSERT_TRUE(client.connect(port));
    // A fourth client must still be served while the three linger.
    EXPECT_TRUE(still_served(client));
    // Stop must return within 5 s despite the stuck clients.
    EXPECT_TRUE(process.stop(5s)) << "the update thread did not return";
    // Stopping closes the stuck connections too; here the silent one and the half-line one are
    // checked.
    EXPECT_TRUE(silent.wait_closed());
    EXPECT_TRUE(half_line.wait_closed());
}

TEST_F(JsonPortRobustnessTest, AClientThatNeverReadsIsDroppedWhileOthersAndTheAudioGoOn) {
    // Big answers fill the socket buffers quickly.
    orbine_SetMetadata(process.handle(), "notes", std::string(8192, 'n').c_str());
    std::atomic<bool> audio_running{true};
    std::atomic<long> chunks{0};
    // This thread stands in for the audio callback. It processes two channels that share one
    // 64-frame buffer, in a tight loop, and counts chunks so the main thread can see that the
    // audio keeps going.
    std::thread audio([&] {
        std::vector<float> in(64, 0.25f), out(64);
        const float* ins[] = {in.data(), in.data()};
        float* outs[] = {out.data(), out.data()};
        while (audio_running) {
            orbine_ProcessAudio_Planar(process.handle(), ins, outs);
            ++chunks;
        }
    });

    // This client sends 4000 gets and never reads. Each answer carries the 8192-byte "notes"
    // value, so over 32 MB of answers pile up for it.
    LineClient slow;
    ASSERT_TRUE(slow.connect(port));
    std::string requests;
    for (int i = 0; i < 4000; ++i) requests += "{\"get\":null}\n";
    // Sent from its own thread because the send blocks once the server stops reading from this
    // client.
    std::thread flood([&] { slow.send_raw(requests); });

    LineClient client;
    ASSERT_TRUE(client.connect(port));
    // Waits up to 20 s for the engine to log that it dropped a client.
    EXPECT_TRUE(log.wait_for(3, "JSON client dropped", 20s));
    // Another client must be served 20 times in a row after the drop.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(still_served(client));
    flood.join();
    // The chunk counter must still move within 5 s after the flood, showing the audio thread was
    // never held up.
    const long before = chunks;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (chunks == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_GT(chunks.load(), before) << "the audio went on";
    audio_running = false;
    audio.join();
    EXPECT_TRUE(process.stop(5s));
}

TEST_F(JsonPortRobustnessTest, AClientThatPipelinesManyRequestsAndReadsGetsEveryAnswer) {
    // 60 KB of requests whose answers add up to far more than one client may leave unread.
    constexpr int REQUESTS = 20000;
    // That is 20000 × 3 = 60000 bytes. Each "{}" is answered with an error, since a request needs
    // exactly one key, so every line yields one answer line.
    std::string requests;
    for (int i = 0; i < REQUESTS; ++i) requests += "{}\n";
    LineClient client;
    ASSERT_TRUE(client.connect(port));
    // Reading goes on while the sender writes. If the two were done one after the other, both
    // sides could block once the answers filled the socket buffers.
    std::thread sender([&] { client.send_raw(requests); });
    int answers = 0;
    while (answers < REQUESTS && client.read_line()) ++answers;
    sender.join();
    // Every request must be answered; none may be lost to flow control.
    EXPECT_EQ(answers, REQUESTS);
    EXPECT_TRUE(still_served(client));
}

TEST_F(JsonPortRobustnessTest, StopReturnsPromptlyWithClientsConnected) {
    std::vector<std::unique_ptr<LineClient>> clients;
    // Eight clients are confirmed served, so each holds a live connection when stop is asked.
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<LineClient>());
        ASSERT_TRUE(clients.back()->connect(port));
        ASSERT_TRUE(still_served(*clients.back()));
    }
    // A partial request with no line feed leaves one client in the middle of a line.
    ASSERT_TRUE(clients[0]->send_raw(R"({"get")"));
    // Stop must still return within 5 s.
    EXPECT_TRUE(process.stop(5s));
    // Each connection, the half-written one included, must be closed by the stop.
    for (auto& client : clients) EXPECT_TRUE(client->wait_closed());
}

}  // namespace
