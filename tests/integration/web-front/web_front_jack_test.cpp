// web-front in front of a jack-host on a private JACK server (dummy driver), both with the stand-in
// engine: its page shows and changes the host's configuration, wants a log-in, and answers 502
// once the host is gone while web-front keeps running.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cmath>
#include <csignal>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "jack_host_program.h"
#include "jack_server.h"
#include "jack_test_client.h"
#include "net.h"
#include "recording_expectations.h"
#include "temp_dir.h"
#include "web_front_run.h"

namespace web_front_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test_support::ChildProcess;
using test_support::EnvChanges;

constexpr auto generous = 20s;
const char* const admin = "admin";
const char* const secret = "correct horse";

// Long enough that a wrong sample every few seconds shows.
constexpr std::uint32_t long_check = 20 * 48000;

class WebFrontBeforeJackHost : public testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<test_support::JackServer>();
        json_port = test_support::free_tcp_port();
        start_host();
    }

    // jack-host stops itself first: after a client was killed, jackd does not end on SIGTERM and
    // the server's stop waits its whole time-out (10 s) before it kills it.
    void TearDown() override {
        if (front) front->send_signal(SIGKILL);
        if (host) {
            host->send_signal(SIGTERM);
            host->wait_for_exit(generous);
        }
    }

    void start_host() {
        EnvChanges env = server->client_env();
        env["STATE_DIR"] = host_state.path().string();
        env["PROC_PORT"] = std::to_string(json_port);
        env["LD_LIBRARY_PATH"] = std::nullopt;
        // Client names must be unique across the servers that run at once (see JackServer).
        host_name = server->client_name("orbine");
        host = std::make_unique<ChildProcess>(jack_host_command({"-C", host_name}),
                                              clean_host_env(env));
        json_client = std::make_unique<test_support::LineClient>();
        ASSERT_TRUE(json_client->connect(json_port, generous)) << host->err();
    }

    // The host's configuration as its JSON port tells it.
    json host_config() {
        EXPECT_TRUE(json_client->send_line(R"({"get":null})"));
        const auto line = json_client->read_line(generous);
        return line ? json::parse(*line, nullptr, false) : json();
    }

    // web-front for the host's JSON port, serving HTTP on loopback only; `users` adds
    // ADMIN_USER / ADMIN_SECRET and the like.
    void start_web_front(const EnvChanges& users) {
        http_port = test_support::free_tcp_port();
        EnvChanges env{{"PROC_IP", "127.0.0.1"},
                       {"PROC_PORT", std::to_string(json_port)},
                       {"HTTP_PORT", std::to_string(http_port)},
                       {"HTTPS_PORT", "0"},
                       {"PROC_VERB", std::nullopt},
                       {"STATE_DIR", front_state.path().string()},
                       {"SETUP_USER", std::nullopt},
                       {"SETUP_SECRET", std::nullopt},
                       {"ADMIN_USER", std::nullopt},
                       {"ADMIN_SECRET", std::nullopt},
                       {"LD_LIBRARY_PATH", std::nullopt},
                       {"LD_PRELOAD", std::nullopt}};
        for (const auto& [name, value] : users) env[name] = value;
        front =
            std::make_unique<ChildProcess>(web_front_command({"-a", "WEB_ADDRESS=127.0.0.1"}), env);
        // Up once a request gets any answer.
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (!client().Get("/api/config") && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(50ms);
        }
    }

    void start_web_front_for_admin() {
        start_web_front({{"ADMIN_USER", admin}, {"ADMIN_SECRET", secret}});
    }

    httplib::Client client() {
        httplib::Client client("127.0.0.1", http_port);
        client.set_connection_timeout(2);
        client.set_read_timeout(10);
        return client;
    }

    httplib::Client admin_client() {
        httplib::Client client = this->client();
        client.set_basic_auth(admin, secret);
        return client;
    }

    test_support::TempDir host_state;
    test_support::TempDir front_state;
    std::unique_ptr<test_support::JackServer> server;
    std::unique_ptr<ChildProcess> host;
    std::unique_ptr<test_support::LineClient> json_client;
    std::unique_ptr<ChildProcess> front;
    std::string host_name;
    std::uint16_t json_port = 0;
    std::uint16_t http_port = 0;
};

TEST_F(WebFrontBeforeJackHost, PageShowsAndChangesTheHostConfigurationAndTheAudioFollows) {
    start_web_front_for_admin();
    test_support::JackTestClient player(server->name(), server->client_name("player"), 2, 0);
    test_support::JackTestClient recorder(server->name(), server->client_name("recorder"), 0, 2,
                                          long_check + 48000);
    for (int c = 0; c < 2; ++c) {
        const std::string n = std::to_string(c + 1);
        ASSERT_TRUE(player.wait_for_port(host_name + ":in_" + n, generous));
        // Only the player feeds the host.
        player.disconnect("system:capture_" + n, host_name + ":in_" + n);
        ASSERT_TRUE(player.connect(player.output_port(c), host_name + ":in_" + n));
        ASSERT_TRUE(recorder.connect(host_name + ":out_" + n, recorder.input_port(c)));
    }

    auto shown = admin_client().Get("/api/config");
    ASSERT_TRUE(shown) << front->err();
    EXPECT_EQ(shown->status, 200);
    EXPECT_EQ(json::parse(shown->body, nullptr, false), host_config());

    // Made between two periods, the change is applied from the next chunk on: that period and
    // every later one have the gain.
    recorder.start_recording();
    const auto changed_at = player.between_periods(
        [&] {
            auto changed =
                admin_client().Post("/api/config", R"({"in":{"gain":-6}})", "application/json");
            ASSERT_TRUE(changed) << front->err();
            EXPECT_EQ(changed->status, 200);
            EXPECT_EQ(json::parse(changed->body, nullptr, false), json({{"ok", true}}));
        },
        generous);
    ASSERT_TRUE(changed_at.has_value());
    EXPECT_EQ(host_config()["in"]["gain"], -6);

    ASSERT_TRUE(recorder.wait_recorded_through(*changed_at + long_check, generous + 10s));
    const auto recording = recorder.recording().since(*changed_at);
    ASSERT_EQ(recording.channels.size(), 2u);
    ASSERT_FALSE(recording.frames.empty());
    EXPECT_EQ(recording.frames.front(), *changed_at);
    test_support::expect_clean_recording(
        test_support::check_signal(
            recording, recorder.xrun_margin(),
            test_support::GainFrom{*changed_at, std::pow(10.0f, -6.0f / 20.0f)}),
        long_check);

    auto shown_again = admin_client().Get("/api/config");
    ASSERT_TRUE(shown_again);
    EXPECT_EQ(json::parse(shown_again->body, nullptr, false)["in"]["gain"], -6);
}

TEST_F(WebFrontBeforeJackHost, PagesNeedTheRightCredentials) {
    start_web_front_for_admin();
    const json before = host_config();

    struct Case {
        const char* name;
        const char* user;  // null: no credentials at all
        const char* password;
        int status;
    };
    for (const Case& c :
         {Case{"none", nullptr, nullptr, 401}, Case{"wrong_secret", admin, "x", 401},
          Case{"unknown_user", "root", secret, 401}, Case{"right", admin, secret, 200}}) {
        httplib::Client client = this->client();
        if (c.user != nullptr) client.set_basic_auth(c.user, c.password);
        auto get = client.Get("/api/config");
        ASSERT_TRUE(get) << c.name;
        EXPECT_EQ(get->status, c.status) << c.name;
        if (c.status == 401) {
            EXPECT_TRUE(get->has_header("WWW-Authenticate")) << c.name;
            auto post = client.Post("/api/config", R"({"in":{"gain":-20}})", "application/json");
            ASSERT_TRUE(post) << c.name;
            EXPECT_EQ(post->status, 401) << c.name;
        }
    }
    EXPECT_EQ(host_config(), before) << "a refused POST changed the configuration";
}

TEST_F(WebFrontBeforeJackHost, WithoutAnyUserEveryPageIsForbidden) {
    start_web_front({});
    auto get = admin_client().Get("/api/config");
    ASSERT_TRUE(get) << front->err();
    EXPECT_EQ(get->status, 403);
    auto post = admin_client().Post("/api/config", R"({"in":{"gain":-20}})", "application/json");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403);
}

TEST_F(WebFrontBeforeJackHost, GoneHostGives502UntilItIsBackThenSigtermExitsWith0) {
    start_web_front_for_admin();
    auto up = admin_client().Get("/api/config");
    ASSERT_TRUE(up) << front->err();
    EXPECT_EQ(up->status, 200);

    json_client.reset();
    host->send_signal(SIGTERM);
    ASSERT_TRUE(host->wait_for_exit(generous).has_value());
    auto gone = admin_client().Get("/api/config");
    ASSERT_TRUE(gone) << front->err();
    EXPECT_EQ(gone->status, 502);
    EXPECT_TRUE(front->running());

    // web-front still serves: a host back on the same port is reached again.
    start_host();
    auto back = admin_client().Get("/api/config");
    ASSERT_TRUE(back) << front->err();
    EXPECT_EQ(back->status, 200);

    front->send_signal(SIGTERM);
    const auto result = front->wait_for_exit(generous);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->exit_status, 0) << result->err;
}

}  // namespace
}  // namespace web_front_test
