// Web log-in: 403 while no user is defined, 401 for wrong or missing credentials, 200 for a user
// with its secret; generated secrets kept 0600 and never logged or shown.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "child_process.h"
#include "engine_fixture.h"
#include "hostile_client.h"
#include "net.h"
#include "temp_dir.h"
#include "web_fixture.h"

namespace {

const engine_test::Parameters LOOPBACK = {{"WEB_ADDRESS", "127.0.0.1"}};

class WebLoginTest : public ::testing::Test {
protected:
    // Starts an HTTP web server for the process with the environment as it is now.
    web_test::WebServerGuard start(const engine_test::RunningProcess& process) {
        return web_test::WebServerGuard(orbine_Webserver(port, 0, process.handle()));
    }

    web_test::Environment environment;
    test_support::TempDir storage;
    std::uint16_t port = test_support::free_tcp_port();
};

std::string base64(const std::string& text) {
    static constexpr char digits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 3) {
        const std::size_t left = text.size() - i;
        unsigned value = static_cast<unsigned char>(text[i]) << 16;
        if (left > 1) value |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (left > 2) value |= static_cast<unsigned char>(text[i + 2]);
        out += digits[(value >> 18) & 63];
        out += digits[(value >> 12) & 63];
        out += left > 1 ? digits[(value >> 6) & 63] : '=';
        out += left > 2 ? digits[value & 63] : '=';
    }
    return out;
}

TEST_F(WebLoginTest, WithoutUsersEveryPageIsForbidden) {
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto server = start(process);
    ASSERT_EQ(server.status(), 1);

    auto client = web_test::http_client(port, "anyone", "anything");
    for (const char* path : {"/", "/api/config", "/no-such-page"}) {
        const auto got = client.Get(path);
        ASSERT_TRUE(got) << path;
        EXPECT_EQ(got->status, 403) << path;
    }
    const auto posted = client.Post("/api/config", R"({"in":{"gain":-6}})", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 403);
    const auto config = client.Get("/api/config");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->status, 403);
}

TEST_F(WebLoginTest, OnlyAUserWithItsOwnSecretGetsIn) {
    environment.set("SETUP_USER", "setup");
    environment.set("SETUP_SECRET", "setup-secret-1");
    environment.set("ADMIN_USER", "admin");
    environment.set("ADMIN_SECRET", "admin-secret-2");
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto server = start(process);
    ASSERT_EQ(server.status(), 1);

    struct Case {
        const char* what;
        std::optional<std::string> authorization;
        int status;
    };
    const Case cases[] = {
        {"no credentials", std::nullopt, 401},
        {"setup user", "Basic " + base64("setup:setup-secret-1"), 200},
        {"admin user", "Basic " + base64("admin:admin-secret-2"), 200},
        {"scheme in lower case", "basic " + base64("setup:setup-secret-1"), 200},
        {"wrong secret", "Basic " + base64("setup:wrong"), 401},
        {"the other user's secret", "Basic " + base64("admin:setup-secret-1"), 401},
        {"unknown user", "Basic " + base64("root:setup-secret-1"), 401},
        {"secret cut short", "Basic " + base64("setup:setup-secret-"), 401},
        {"secret too long", "Basic " + base64("setup:setup-secret-12"), 401},
        {"empty secret", "Basic " + base64("setup:"), 401},
        {"no colon", "Basic " + base64("setupsetup-secret-1"), 401},
        {"not base64", "Basic !!!!", 401},
        {"ragged base64", "Basic " + base64("setup:setup-secret-1").substr(1), 401},
        {"only the scheme", "Basic ", 401},
        {"other scheme", "Bearer " + base64("setup:setup-secret-1"), 401},
    };
    // Each case from an address of its own, so that the failures hold up no other case.
    int machine = 0;
    for (const Case& c : cases) {
        const std::string request =
            "GET /api/config HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
            (c.authorization ? "Authorization: " + *c.authorization + "\r\n" : "") + "\r\n";
        const std::string got =
            web_test::whole_answer(port, request, web_test::machine_address(machine++));
        ASSERT_EQ(got.rfind("HTTP/1.1 ", 0), 0u) << c.what;
        EXPECT_EQ(std::stoi(got.substr(9, 3)), c.status) << c.what;
        if (c.status == 401) {
            EXPECT_NE(got.find("\r\nWWW-Authenticate: Basic realm="), std::string::npos) << c.what;
            EXPECT_EQ(got.find("secret"), std::string::npos) << c.what;
        }
    }
}

// A guesser on one address, as fast as one keep-alive connection goes: after the first few
// wrong secrets it is held (429, Retry-After) without its secrets being looked at, and the log
// grows by those few lines only; the right secret from another address gets in at once.
TEST_F(WebLoginTest, AGuessingAddressIsHeldAndBarelyLoggedWhileAnotherGetsIn) {
    environment.set("SETUP_USER", "setup");
    environment.set("SETUP_SECRET", "setup-secret-1");
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto server = start(process);
    ASSERT_EQ(server.status(), 1);
    engine_test::LogCapture log;

    constexpr int ATTEMPTS = 300;
    constexpr int FREE_FAILURES = 5;
    auto guesser = web_test::http_client(port);
    guesser.set_keep_alive(true);
    int checked = 0;
    int held = 0;
    std::string first_retry_after;
    std::chrono::steady_clock::time_point fifth_failure;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ATTEMPTS; ++i) {
        const std::string guess = "guess-" + std::to_string(i);
        const auto got =
            guesser.Get("/api/config", {{"Authorization", "Basic " + base64("setup:" + guess)}});
        ASSERT_TRUE(got);
        if (got->status == 401 && ++checked == FREE_FAILURES) {
            fifth_failure = std::chrono::steady_clock::now();
        }
        if (got->status == 429 && ++held == 1) {
            first_retry_after = got->get_header_value("Retry-After");
        }
        ASSERT_TRUE(got->status == 401 || got->status == 429) << got->status;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // The waits double from one second, however slow the machine is.
    EXPECT_GE(checked, FREE_FAILURES);
    EXPECT_LE(checked, FREE_FAILURES + 1 + static_cast<int>(std::log2(1 + seconds)));
    EXPECT_EQ(first_retry_after, "1");
    const std::string right_secret =
        "GET /api/config HTTP/1.1\r\nHost: x\r\nAuthorization: Basic " +
        base64("setup:setup-secret-1") + "\r\n\r\n";
    EXPECT_EQ(web_test::request_status(port, right_secret, "127.0.0.9"), 200) << "another address";
    const auto asked = std::chrono::steady_clock::now();
    const int own = web_test::request_status(port, right_secret, "127.0.0.1");
    // Unless its one-second wait is over by now, the held address is not let in, right secret
    // or not.
    if (asked - fifth_failure < std::chrono::seconds(1)) {
        EXPECT_EQ(own, 429);
    }

    std::size_t log_bytes = 0;
    int failure_lines = 0;
    for (const auto& [level, text] : log.lines()) {
        EXPECT_EQ(text.find("guess-"), std::string::npos) << text;
        if (text.find("login failed") == std::string::npos) continue;
        ++failure_lines;
        log_bytes += text.size() + 1;
    }
    EXPECT_EQ(failure_lines, FREE_FAILURES) << "the count follows after a minute";
    std::printf(
        "%d attempts from one address in %.2f s (%.0f/s): %d secrets checked, %d held, "
        "%zu bytes of log\n",
        ATTEMPTS, seconds, ATTEMPTS / seconds, checked, held, log_bytes);
}

TEST_F(WebLoginTest, AGeneratedSecretIsKeptPrivateAndNeverLogged) {
    environment.set("SETUP_USER", "setup");
    environment.set("ADMIN_USER", "admin");
    environment.set("ADMIN_SECRET", "admin-secret-from-env");
    engine_test::LogCapture log;
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto first = start(process);
    ASSERT_EQ(first.status(), 1);

    const auto file = storage.path() / "setup.secret";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string secret = test_support::read_file(file);
    while (!secret.empty() && secret.back() == '\n') secret.pop_back();
    ASSERT_GE(secret.size(), 16u);

    auto setup = web_test::http_client(port, "setup", secret);
    const auto page = setup.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body.find(secret), std::string::npos);
    const auto refused = web_test::http_client(port, "setup", "guess").Get("/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(refused->body.find(secret), std::string::npos);

    // The host's next instance (same storage, same port) keeps the secret the user was given.
    engine_test::RunningProcess next_process(storage.path(), 0, LOOPBACK);
    auto next = start(next_process);
    ASSERT_EQ(first.stop(1000), 0);
    EXPECT_EQ(test_support::read_file(file), secret + "\n");
    const auto again = setup.Get("/api/config");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 200);

    EXPECT_TRUE(log.contains(file.string()));
    for (const auto& [level, text] : log.lines()) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(text.find("admin-secret-from-env"), std::string::npos) << text;
    }
}

TEST_F(WebLoginTest, ARemoteInstancesSecretGoesToStateDir) {
    environment.set("ADMIN_USER", "admin");
    const auto state_dir = storage.path() / "web-front" / "state";
    environment.set("STATE_DIR", state_dir.string());
    ParameterSetHandle set = orbine_NewParameters();
    orbine_SetParameter(set, "WEB_ADDRESS", "127.0.0.1");
    web_test::WebServerGuard server(
        orbine_Webserver_tcp2(port, 0, "127.0.0.1", test_support::free_tcp_port(), set));
    orbine_FreeParameters(set);
    ASSERT_EQ(server.status(), 1);

    const auto file = state_dir / "admin.secret";
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string secret = test_support::read_file(file);
    secret.pop_back();
    // Logged in, so the unreachable instance's 502 comes through.
    const auto got = web_test::http_client(port, "admin", secret).Get("/api/config");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, 502);
}

TEST_F(WebLoginTest, ASecretFileOthersCouldReadIsReplaced) {
    environment.set("SETUP_USER", "setup");
    const auto file = storage.path() / "setup.secret";
    const std::string exposed = "0123456789abcdef0123456789abcdef";
    std::ofstream(file) << exposed << "\n";
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    engine_test::RunningProcess process(storage.path(), 0, LOOPBACK);
    auto server = start(process);

    const auto refused = web_test::http_client(port, "setup", exposed).Get("/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(test_support::read_file(file), exposed + "\n");
}

TEST_F(WebLoginTest, AReadOnlyStorageGetsNoSecretFile) {
    environment.set("SETUP_USER", "setup");
    engine_test::LogCapture log;
    engine_test::RunningProcess process(storage.path(), 0,
                                        {{"WEB_ADDRESS", "127.0.0.1"}, {"STORAGE_RO", "1"}});
    auto server = start(process);
    ASSERT_EQ(server.status(), 1);

    EXPECT_FALSE(std::filesystem::exists(storage.path() / "setup.secret"));
    EXPECT_TRUE(log.wait_for(2, "setup"));
    const auto refused = web_test::http_client(port, "setup", "").Get("/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
}

}  // namespace
