// The JSON line protocol on a live JSON port: get, change, set and every error answer.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "net.h"
#include "temp_dir.h"

namespace {

using nlohmann::json;
using test_support::LineClient;

// The fixture gives a fresh storage directory and port, a process serving on it, and one client
// that SetUp connects. Members are built in declaration order, so `process` sees `dir` and `port`
// already set.
class JsonProtocolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(process.ready(), 0);
        // The client connects only after the process reports ready 0.
        ASSERT_TRUE(client.connect(port));
    }

    // The answer to one request, parsed; a null value when none came.
    static json ask(LineClient& on, const std::string& request) {
        // Missing answers become a JSON null, which fails comparisons against expected objects
        // instead of crashing.
        if (!on.send_line(request)) return nullptr;
        const auto answer = on.read_line();
        if (!answer) return nullptr;
        // Unlike the robustness helpers, a non-JSON answer throws here, and gtest reports that as
        // a test failure.
        return json::parse(*answer);
    }
    json ask(const std::string& request) { return ask(client, request); }

    test_support::TempDir dir;
    std::uint16_t port = test_support::free_tcp_port();
    engine_test::RunningProcess process{dir.path() / "store", port};
    LineClient client;
};

TEST_F(JsonProtocolTest, GetAnswersTheWholeConfigurationWithTheMetadata) {
    // A fresh store answers the default gain 0.0 and empty metadata.
    EXPECT_EQ(ask(R"({"get":null})"), json::parse(R"({"in":{"gain":0.0},"metadata":{}})"));

    orbine_SetMetadata(process.handle(), "station", "one");
    orbine_SetMetadata(process.handle(), "show", "news");
    // Setting "station" again replaces its value. Object equality here does not depend on key
    // order, so the order of station and show in the expected text is irrelevant.
    orbine_SetMetadata(process.handle(), "station", "two");
    EXPECT_EQ(ask(R"({"get":null})"),
              json::parse(R"({"in":{"gain":0.0},"metadata":{"station":"two","show":"news"}})"));
}

TEST_F(JsonProtocolTest, SetChangesTheGainForEveryClient) {
    EXPECT_EQ(ask(R"({"set":{"in":{"gain":-30}}})"), json::parse(R"({"ok":true})"));
    LineClient other;
    ASSERT_TRUE(other.connect(port));
    // The other client connects after the set, so it can only see the value through shared state.
    EXPECT_EQ(ask(other, R"({"get":null})")["in"]["gain"], -30.0);
    EXPECT_EQ(ask(R"({"set":{"in":{"gain":23.5}}})"), json::parse(R"({"ok":true})"));
    EXPECT_EQ(ask(other, R"({"get":null})")["in"]["gain"], 23.5);
    // The limits themselves are in range; an empty set is valid and changes nothing.
    EXPECT_EQ(ask(R"({"set":{"in":{"gain":-60}}})"), json::parse(R"({"ok":true})"));
    EXPECT_EQ(ask(R"({"set":{"in":{"gain":24}}})"), json::parse(R"({"ok":true})"));
    EXPECT_EQ(ask(R"({"set":{}})"), json::parse(R"({"ok":true})"));
    // Still 24 from the set two lines up, because an empty set changes nothing.
    EXPECT_EQ(ask(other, R"({"get":null})")["in"]["gain"], 24.0);
}

TEST_F(JsonProtocolTest, ChangeAnswersWhatChangedSinceThisClientsPreviousGetOrChange) {
    LineClient setter;
    ASSERT_TRUE(setter.connect(port));
    // This get sets the fixture client's baseline for later changes.
    const json everything = ask(R"({"get":null})");

    // The setter has never done a get or a change, so its first change answers the whole
    // configuration.
    EXPECT_EQ(ask(setter, R"({"change":null})"), everything)
        << "a client that has not looked yet gets everything";
    EXPECT_EQ(ask(R"({"change":null})"), json::object()) << "nothing changed since the get";

    ASSERT_EQ(ask(setter, R"({"set":{"in":{"gain":-12}}})"), json::parse(R"({"ok":true})"));
    // A set by another client shows up as only the part that changed.
    EXPECT_EQ(ask(R"({"change":null})"), json::parse(R"({"in":{"gain":-12.0}})"));
    // Asking again right away gives an empty object, because each change moves the baseline.
    EXPECT_EQ(ask(R"({"change":null})"), json::object());

    ASSERT_EQ(ask(setter, R"({"set":{"in":{"gain":-12.0}}})"), json::parse(R"({"ok":true})"));
    // -12.0 equals -12 as a number, so nothing is reported.
    EXPECT_EQ(ask(R"({"change":null})"), json::object()) << "the same value is no change";

    orbine_SetMetadata(process.handle(), "a", "1");
    orbine_SetMetadata(process.handle(), "b", "2");
    // Both metadata keys set since the last look are reported together.
    EXPECT_EQ(ask(R"({"change":null})"), json::parse(R"({"metadata":{"a":"1","b":"2"}})"));
    orbine_SetMetadata(process.handle(), "b", "3");
    // Only "b" is reported, because "a" was already seen.
    EXPECT_EQ(ask(R"({"change":null})"), json::parse(R"({"metadata":{"b":"3"}})"));

    // The setter's own look: its change since its first change holds both kinds.
    EXPECT_EQ(ask(setter, R"({"change":null})"),
              json::parse(R"({"in":{"gain":-12.0},"metadata":{"a":"1","b":"3"}})"));
}

TEST_F(JsonProtocolTest, EveryFaultAnswersAnErrorAndChangesNothing) {
    // The gain is moved off its default first, so a fault that reset the configuration would show
    // as a difference from `before`.
    ASSERT_EQ(ask(R"({"set":{"in":{"gain":-6}}})"), json::parse(R"({"ok":true})"));
    const json before = ask(R"({"get":null})");
    struct Case {
        std::string request;
        std::string error;
    };
    // Each request is paired with a substring its error must contain; the error text may hold
    // more.
    const std::vector<Case> cases = {
        {R"({"set":{"in":{"gain":"loud"}}})", R"("in.gain" must be a number)"},
        {R"({"set":{"in":{"gain":true}}})", R"("in.gain" must be a number)"},
        {R"({"set":{"in":{"gain":null}}})", R"("in.gain" must be a number)"},
        {R"({"set":{"in":{"gain":24.001}}})", R"("in.gain" out of range)"},
        {R"({"set":{"in":{"gain":-60.5}}})", R"("in.gain" out of range)"},
        {R"({"set":{"in":{"gain":-12,"bogus":1}}})", R"(unknown key "in.bogus")"},
        {R"({"set":{"out":{"gain":1}}})", R"(unknown key "out")"},
        {R"({"set":{"in":{"gain":-12},"metadata":{"k":"v"}}})", R"("metadata" is read-only)"},
        {R"({"set":{"in":5}})", R"("in" must be an object)"},
        {R"({"set":[1]})", "set takes an object"},
        {R"({"set":null})", "set takes an object"},
        {R"({"get":1})", R"("get" takes null)"},
        {R"({"change":{}})", R"("change" takes null)"},
        {R"({"reset":null})", R"(unknown request "reset")"},
        {R"({})", "a request is an object with one key"},
        {R"({"get":null,"change":null})", "a request is an object with one key"},
        {R"([{"get":null}])", "a request is an object with one key"},
        {R"("get")", "a request is an object with one key"},
        {R"({"get":null)", "not a JSON value"},
        {R"(get)", "not a JSON value"},
        {R"({"get":null}{"get":null})", "not a JSON value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        const json answer = ask(c.request);
        ASSERT_TRUE(answer.is_object());
        // An error answer holds exactly one key.
        EXPECT_EQ(answer.size(), 1u);
        // A missing "error" member gives "", in which a non-empty expected text is never found, so
        // the check fails.
        EXPECT_NE(answer.value("error", std::string()).find(c.error), std::string::npos) << answer;
        // After each fault the whole configuration must equal `before`.
        EXPECT_EQ(ask(R"({"get":null})"), before) << "the connection stays usable, nothing changed";
    }
}

TEST_F(JsonProtocolTest, BlankLinesAndCarriageReturnsAreTolerated) {
    // What a telnet user sends: CR LF line ends and the odd empty line, which gets no answer.
    ASSERT_TRUE(client.send_raw("\r\n  \n{\"get\":null}\r\n"));
    // The blank lines produce no answer, so the first line read belongs to the get.
    const auto answer = client.read_line();
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer)["in"]["gain"], 0.0);
}

TEST_F(JsonProtocolTest, ALastLineWithoutLineFeedIsAnsweredBeforeTheClose) {
    // The request is sent with no line feed, and then the write side is shut. The end of the
    // stream has to serve as the end of that last line.
    ASSERT_TRUE(client.send_raw(R"({"set":{"in":{"gain":-3}}})"));
    ::shutdown(client.fd(), SHUT_WR);
    const auto answer = client.read_line();
    ASSERT_TRUE(answer);
    EXPECT_EQ(json::parse(*answer), json::parse(R"({"ok":true})"));
    // The answer comes first, and then the server closes the connection.
    EXPECT_TRUE(client.wait_closed());
}

}  // namespace
