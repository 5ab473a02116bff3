// The JACK client set-up and the shutdown callback against scripted JACK functions.
#include "jack_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fake_engine.h"
#include "fake_jack.h"
#include "host_state.h"
#include "jack_process.h"
#include "log_capture.h"
#include "stop_signal_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Chooses what the factory in open() answers: a fresh ProcessInstance, a null pointer, or a thrown
// std::bad_alloc.
enum class FactoryResult { instance, empty, throws };

// The exact calls the fake JACK records for a set-up with no session and two physical ports each
// way. The first five entries are the calls made before the factory runs, and the first ten end at
// jack_activate, which is where a session set-up stops.
const Lines success_calls = {
    "jack_client_open orbine 0x0 -",
    "jack_set_process_callback",
    "jack_on_shutdown",
    "jack_get_sample_rate",
    "jack_get_buffer_size",
    "jack_port_register in_1 32 bit float mono audio 0x1 0",
    "jack_port_register in_2 32 bit float mono audio 0x1 0",
    "jack_port_register out_1 32 bit float mono audio 0x2 0",
    "jack_port_register out_2 32 bit float mono audio 0x2 0",
    "jack_activate",
    "jack_get_ports 0x6",
    "jack_port_name orbine:in_1",
    "jack_connect system:capture_1 orbine:in_1",
    "jack_port_name orbine:in_2",
    "jack_connect system:capture_2 orbine:in_2",
    "jack_get_ports 0x5",
    "jack_port_name orbine:out_1",
    "jack_connect orbine:out_1 system:playback_1",
    "jack_port_name orbine:out_2",
    "jack_connect orbine:out_2 system:playback_2",
};

// The first two main-log lines of any set-up that gets past the open; lines_after_report strips
// them.
const Lines rate_and_size_lines = {"INFO JACK engine sample rate: 48000",
                                   "INFO JACK engine buffer sze: 256"};

// Each test starts from reset fakes and cleared host globals, so the instance, port handles,
// client handle and stop flag left by one test never reach the next.
class JackClientSetUp : public ::testing::Test {
protected:
    void SetUp() override {
        fake_engine::reset();
        fake_jack::reset();
        instance.reset();
        // open_jack_client writes these globals; clearing them lets a test tell a port registered
        // in this run from a leftover one.
        in_ports[0] = in_ports[1] = out_ports[0] = out_ports[1] = nullptr;
        client_handle = nullptr;
        // The stop flag is process-wide and the shutdown tests set it, so it must start false.
        stop_requested.store(false);
    }
    // Drops the global instance so the instance made in one test is not kept alive into the next.
    void TearDown() override { instance.reset(); }

    // Runs the set-up with a factory that records its calls and answers as asked.
    int open(const char* session = nullptr) {
        // The factory receives the server's buffer size in frames and snapshots the recorded calls
        // on entry, so a test can check that it runs before any port is registered.
        InstanceFactory factory = [this](std::uint32_t frames) -> std::shared_ptr<ProcessInstance> {
            factory_frames.push_back(frames);
            calls_before_factory = fake_jack::calls();
            // Firing the already-installed shutdown callback here imitates the server going away
            // in the middle of set-up.
            if (shutdown_in_factory) fake_jack::shutdown_callback()(nullptr);
            switch (factory_result) {
                case FactoryResult::empty:
                    return nullptr;
                case FactoryResult::throws:
                    throw std::bad_alloc();
                case FactoryResult::instance:
                    break;
            }
            // Kept so that tests can compare it with the global instance that set-up stores.
            made = std::make_shared<ProcessInstance>();
            return made;
        };
        // The tests expect 1 on success and 0 on failure; a null session and an empty one give the
        // same open call.
        return open_jack_client(factory, "orbine", session);
    }

    // The main logger's lines after the rate and buffer-size report.
    Lines lines_after_report() const {
        const Lines& all = logs.main_lines();
        // Returns a sentinel line instead of the tail when the report is missing, so the
        // comparison fails outright rather than comparing shifted lines.
        if (all.size() < 2 || Lines(all.begin(), all.begin() + 2) != rate_and_size_lines)
            return {"(report missing)"};
        return Lines(all.begin() + 2, all.end());
    }

    Lines connects() const {
        Lines result;
        // rfind at position 0 is a starts-with test, and 13 is the length of "jack_connect "
        // including its space, so only the connect arguments are kept.
        for (const std::string& call : fake_jack::calls())
            if (call.rfind("jack_connect ", 0) == 0) result.push_back(call.substr(13));
        return result;
    }

    test_support::HostLogCapture logs;
    // Set by a test before it calls open(); the default is a successful instance.
    FactoryResult factory_result = FactoryResult::instance;
    // When true, the factory fires the shutdown callback before it answers.
    bool shutdown_in_factory = false;
    // One entry per factory call, so an empty vector proves the factory never ran.
    std::vector<std::uint32_t> factory_frames;
    // The recorded JACK calls as they stood when the factory was entered.
    Lines calls_before_factory;
    std::shared_ptr<ProcessInstance> made;
};

TEST_F(JackClientSetUp, WithoutSessionMakesTheInstanceFirstThenConnectsToPhysicalPorts) {
    EXPECT_EQ(open(), 1);

    EXPECT_EQ(fake_jack::calls(), success_calls);
    EXPECT_EQ(logs.main_lines(), rate_and_size_lines);
    EXPECT_EQ(factory_frames, std::vector<std::uint32_t>{256});
    // The instance is made before any port exists, and stored before activation.
    EXPECT_EQ(calls_before_factory, Lines(success_calls.begin(), success_calls.begin() + 5));
    ASSERT_NE(made, nullptr);
    // Set-up stores the factory's result in the global instance.
    EXPECT_EQ(instance, made);
    EXPECT_NE(client_handle, nullptr);
    for (jack_port_t* port : {in_ports[0], in_ports[1], out_ports[0], out_ports[1]})
        EXPECT_NE(port, nullptr);
    // The process callback is registered with a null argument, so it can only reach the instance
    // and ports through the globals.
    EXPECT_EQ(fake_jack::process_callback(), &on_jack_process);
    EXPECT_EQ(fake_jack::process_argument(), nullptr);
    EXPECT_EQ(fake_jack::shutdown_callback(), &on_jack_shutdown);
    // A normal set-up must not request a stop.
    EXPECT_FALSE(stop_requested.load());
}

TEST_F(JackClientSetUp, SessionIdIsPassedAndNothingIsConnected) {
    EXPECT_EQ(open("7ab3"), 1);

    Lines expected(success_calls.begin(), success_calls.begin() + 10);
    // A session id changes the option value and the id passed to the open call, and nothing is
    // looked up or connected after activation.
    expected[0] = "jack_client_open orbine 0x20 7ab3";
    EXPECT_EQ(fake_jack::calls(), expected);
    EXPECT_EQ(logs.main_lines(), rate_and_size_lines);
}

TEST_F(JackClientSetUp, EmptySessionIsNoSession) {
    // An empty session string gives exactly the calls of no session at all.
    EXPECT_EQ(open(""), 1);
    EXPECT_EQ(fake_jack::calls(), success_calls);
}

// The callback only sets the stop flag: comparing sizes before and after shows it makes no JACK
// call and logs no line.
TEST_F(JackClientSetUp, ShutdownCallbackOnlyRequestsTheStop) {
    ASSERT_EQ(open(), 1);
    const std::size_t calls = fake_jack::calls().size();
    const std::size_t lines = logs.main_lines().size();

    fake_jack::shutdown_callback()(nullptr);

    EXPECT_TRUE(stop_requested.load());
    EXPECT_EQ(fake_jack::calls().size(), calls);
    EXPECT_EQ(logs.main_lines().size(), lines);
}

TEST_F(JackClientSetUp, ServerLostDuringSetUpRequestsTheStopAndTheSetUpGoesOn) {
    shutdown_in_factory = true;
    // The stop requested inside the factory does not abort set-up: every call still happens and
    // the result is still 1.
    EXPECT_EQ(open(), 1);
    EXPECT_TRUE(stop_requested.load());
    EXPECT_EQ(fake_jack::calls(), success_calls);
}

// One failed-open case: the status the fake returns and the exact error lines the main log should
// then hold.
struct OpenFailure {
    unsigned status;
    Lines lines;
};

// Lets gtest name the case by its status in hex instead of dumping the struct's bytes.
void PrintTo(const OpenFailure& failure, std::ostream* out) {
    *out << "status 0x" << std::hex << failure.status;
}

class JackFailedOpen : public JackClientSetUp, public ::testing::WithParamInterface<OpenFailure> {};

// When jack_client_open fails, no other JACK call follows, no close happens, the handle stays null
// and the factory never runs.
TEST_P(JackFailedOpen, ReportsTheStatusAndClosesNothing) {
    fake_jack::Script script;
    script.open_fails = true;
    script.status = GetParam().status;
    fake_jack::reset(script);

    EXPECT_EQ(open(), 0);

    EXPECT_EQ(fake_jack::calls(), Lines{"jack_client_open orbine 0x0 -"});
    EXPECT_EQ(logs.main_lines(), GetParam().lines);
    EXPECT_EQ(client_handle, nullptr);
    EXPECT_TRUE(factory_frames.empty());
}

// Per these cases, 0x11 and 0x31 add the unreachable-server line while 0x01 and 0x21 log only the
// status, which is printed in hex without leading zeros.
INSTANTIATE_TEST_SUITE_P(
    Statuses, JackFailedOpen,
    ::testing::Values(OpenFailure{0x11,
                                  {"ERROR jack_client_open() failed, status = 0x11",
                                   "ERROR Unable to connect to JACK server"}},
                      OpenFailure{0x01, {"ERROR jack_client_open() failed, status = 0x1"}},
                      OpenFailure{0x31,
                                  {"ERROR jack_client_open() failed, status = 0x31",
                                   "ERROR Unable to connect to JACK server"}},
                      OpenFailure{0x21, {"ERROR jack_client_open() failed, status = 0x21"}}));

struct OpenStatus {
    unsigned status;
    // Whether the fake's jack_get_client_name returns its client_name or nothing.
    bool assigned_name;
    Lines lines;  // before the rate report
};

void PrintTo(const OpenStatus& status, std::ostream* out) {
    *out << "status 0x" << std::hex << status.status << (status.assigned_name ? "" : ", no name");
}

class JackOpenStatusReport : public JackClientSetUp,
                             public ::testing::WithParamInterface<OpenStatus> {};

TEST_P(JackOpenStatusReport, IsLoggedBeforeTheRateAndTheSetUpGoesOn) {
    fake_jack::Script script;
    script.status = GetParam().status;
    // A name different from the requested one, so the logged name can only have come from
    // jack_get_client_name.
    script.client_name = "orbine-01";
    script.assigned_name = GetParam().assigned_name;
    fake_jack::reset(script);

    EXPECT_EQ(open(), 1);

    Lines expected = GetParam().lines;
    expected.insert(expected.end(), rate_and_size_lines.begin(), rate_and_size_lines.end());
    EXPECT_EQ(logs.main_lines(), expected);
    // jack_get_client_name is expected only when the status has bit 0x04, as in the 0x04 and 0x0c
    // cases.
    EXPECT_EQ(fake_jack::count("jack_get_client_name"), (GetParam().status & 0x04) ? 1u : 0u);
}

// For 0x0c the 0x08 line comes before the 0x04 line; a name the fake does not give appears as
// '(null)'; 0x22 adds no line.
INSTANTIATE_TEST_SUITE_P(
    Bits, JackOpenStatusReport,
    ::testing::Values(
        OpenStatus{0x08, true, {"INFO JACK server started"}},
        OpenStatus{0x04, true, {"INFO unique name 'orbine-01' assigned to jack client"}},
        OpenStatus{
            0x0c,
            true,
            {"INFO JACK server started", "INFO unique name 'orbine-01' assigned to jack client"}},
        OpenStatus{0x04, false, {"INFO unique name '(null)' assigned to jack client"}},
        OpenStatus{0x22, true, {}}));

TEST_F(JackClientSetUp, OtherServerRateIsReportedAndTheSetUpGoesOn) {
    fake_jack::Script script;
    script.sample_rate = 44100;
    script.buffer_size = 100;
    fake_jack::reset(script);

    EXPECT_EQ(open(), 1);

    // A server rate other than the process's 48000 adds an error between the rate and size lines,
    // yet set-up carries on.
    EXPECT_EQ(logs.main_lines(), (Lines{"INFO JACK engine sample rate: 44100",
                                        "ERROR JACK is running at 44100 but process is for 48000",
                                        "INFO JACK engine buffer sze: 100"}));
    // A buffer size that the chunk does not divide is the process callback's business.
    EXPECT_EQ(factory_frames, std::vector<std::uint32_t>{100});
    // All four connects, two capture and two playback, still happen.
    EXPECT_EQ(fake_jack::count("jack_connect"), 4u);
    // The callback measures a second of refused periods at the server's own rate.
    EXPECT_EQ(server_sample_rate, 44100u);
}

// One way set-up can fail after the open: the factory's answer, the index of the failing
// registration (0 to 3, or -1 for none), the activation result and what the JACK calls should then
// show.
struct SetUpFailure {
    const char* name;
    FactoryResult factory;
    int failing_registration;
    // The Activation case uses -1 for the fake's jack_activate result, which set-up treats as a
    // failure.
    int activate_result;
    std::size_t registrations;  // jack_port_register calls made
    bool activated;
    Lines lines;
};

void PrintTo(const SetUpFailure& failure, std::ostream* out) { *out << failure.name; }

class JackFailedSetUp : public JackClientSetUp,
                        public ::testing::WithParamInterface<SetUpFailure> {};

// Every failure after the open closes the client exactly once, as the very last call, and never
// reaches the port lookup.
TEST_P(JackFailedSetUp, ClosesTheClientOnceAndReturnsZero) {
    const SetUpFailure& failure = GetParam();
    fake_jack::Script script;
    script.failing_registration = failure.failing_registration;
    script.activate_result = failure.activate_result;
    fake_jack::reset(script);
    factory_result = failure.factory;

    EXPECT_EQ(open(), 0);

    EXPECT_EQ(fake_jack::count("jack_client_close"), 1u);
    EXPECT_EQ(fake_jack::calls().back(), "jack_client_close");
    EXPECT_EQ(fake_jack::count("jack_port_register"), failure.registrations);
    EXPECT_EQ(fake_jack::count("jack_activate"), failure.activated ? 1u : 0u);
    EXPECT_EQ(fake_jack::count("jack_get_ports"), 0u);
    EXPECT_EQ(lines_after_report(), failure.lines);
    // A made instance stays for main to stop; the ports registered so far keep their handles.
    EXPECT_EQ(instance, made);
    jack_port_t* const ports[] = {in_ports[0], in_ports[1], out_ports[0], out_ports[1]};
    for (std::size_t i = 0; i < 4; ++i) {
        // A port is set only if its registration ran and was not the failing one: SecondInput
        // makes registrations 0 and 1, 1 fails, so only in_ports[0] is set.
        const bool registered =
            i < failure.registrations && static_cast<int>(i) != failure.failing_registration;
        EXPECT_EQ(ports[i] != nullptr, registered) << "port " << i;
    }
}

// The line logged for any failed registration.
const Lines no_ports = {"ERROR not enough JACK ports available"};

// EmptyInstance logs nothing after the report, FactoryThrows logs the exception's what(), and a
// failing registration stops the rest, so its count is its index plus one.
INSTANTIATE_TEST_SUITE_P(
    Roads, JackFailedSetUp,
    ::testing::Values(
        SetUpFailure{"EmptyInstance", FactoryResult::empty, -1, 0, 0, false, {}},
        SetUpFailure{"FactoryThrows",
                     FactoryResult::throws,
                     -1,
                     0,
                     0,
                     false,
                     {"ERROR JACK: cannot make the processing instance: std::bad_alloc"}},
        SetUpFailure{"FirstInput", FactoryResult::instance, 0, 0, 1, false, no_ports},
        SetUpFailure{"SecondInput", FactoryResult::instance, 1, 0, 2, false, no_ports},
        SetUpFailure{"FirstOutput", FactoryResult::instance, 2, 0, 3, false, no_ports},
        SetUpFailure{"SecondOutput", FactoryResult::instance, 3, 0, 4, false, no_ports},
        SetUpFailure{"Activation",
                     FactoryResult::instance,
                     -1,
                     -1,
                     4,
                     true,
                     {"ERROR JACK: cannot activate client"}}),
    [](const ::testing::TestParamInfo<SetUpFailure>& info) { return info.param.name; });

// A connection case: the physical port lists the fake returns (nullopt for none), the failing
// connect indices, and the expected log lines and connect arguments.
struct Connection {
    const char* name;
    fake_jack::PortList capture;
    fake_jack::PortList playback;
    // Indices count the four connects in call order, capture first: 0 and 1 are inputs, 2 and 3
    // outputs.
    std::vector<int> failing_connects;
    Lines lines;
    Lines connects;
};

void PrintTo(const Connection& connection, std::ostream* out) { *out << connection.name; }

class JackConnections : public JackClientSetUp, public ::testing::WithParamInterface<Connection> {};

// Connection problems are only logged: set-up still returns 1 and never closes the client.
TEST_P(JackConnections, ProblemsAreLoggedAndNeverFailTheSetUp) {
    fake_jack::Script script;
    script.capture_ports = GetParam().capture;
    script.playback_ports = GetParam().playback;
    script.failing_connects = GetParam().failing_connects;
    fake_jack::reset(script);

    EXPECT_EQ(open(), 1);

    EXPECT_EQ(lines_after_report(), GetParam().lines);
    // A failed connect is still made, so its arguments still appear here.
    EXPECT_EQ(connects(), GetParam().connects);
    EXPECT_EQ(fake_jack::count("jack_client_close"), 0u);
}

// Two physical ports each way, the case that connects every client port.
const fake_jack::PortList two_capture = Lines{"system:capture_1", "system:capture_2"};
const fake_jack::PortList two_playback = Lines{"system:playback_1", "system:playback_2"};
const Lines capture_connects = {"system:capture_1 orbine:in_1", "system:capture_2 orbine:in_2"};
const Lines playback_connects = {"orbine:out_1 system:playback_1",
                                 "orbine:out_2 system:playback_2"};

// Takes first by value so it can append to it and return it without changing the caller's list.
Lines joined(Lines first, const Lines& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// A null list warns while an empty list is an error; with one port only that one is connected and
// the count is logged; ports beyond two are ignored; a failed connect logs its index within its
// direction.
INSTANTIATE_TEST_SUITE_P(
    Physical, JackConnections,
    ::testing::Values(Connection{"NoPhysicalPorts",
                                 std::nullopt,
                                 std::nullopt,
                                 {},
                                 {"WARN JACK: no physical capture ports",
                                  "WARN JACK: no physical playback ports"},
                                 {}},
                      Connection{"EmptyCaptureList",
                                 Lines{},
                                 two_playback,
                                 {},
                                 {"ERROR JACK: cannot connect input ports"},
                                 playback_connects},
                      Connection{"OneCapturePort",
                                 Lines{"system:capture_1"},
                                 two_playback,
                                 {},
                                 {"ERROR JACK: connected only 1 input ports"},
                                 joined({"system:capture_1 orbine:in_1"}, playback_connects)},
                      Connection{"EmptyPlaybackList",
                                 two_capture,
                                 Lines{},
                                 {},
                                 {"ERROR JACK: cannot connect output ports"},
                                 capture_connects},
                      Connection{"OnePlaybackPort",
                                 two_capture,
                                 Lines{"system:playback_1"},
                                 {},
                                 {"ERROR JACK: connected only 1 output ports"},
                                 joined(capture_connects, {"orbine:out_1 system:playback_1"})},
                      Connection{"FourPortsEachOnlyTwoUsed",
                                 Lines{"system:capture_1", "system:capture_2", "system:capture_3",
                                       "system:capture_4"},
                                 Lines{"system:playback_1", "system:playback_2",
                                       "system:playback_3", "system:playback_4"},
                                 {},
                                 {},
                                 joined(capture_connects, playback_connects)},
                      Connection{"FirstCaptureConnectFails",
                                 two_capture,
                                 two_playback,
                                 {0},
                                 {"ERROR JACK: cannot connect input port 0"},
                                 joined(capture_connects, playback_connects)},
                      Connection{"EveryConnectFails",
                                 two_capture,
                                 two_playback,
                                 {0, 1, 2, 3},
                                 {"ERROR JACK: cannot connect input port 0",
                                  "ERROR JACK: cannot connect input port 1",
                                  "ERROR JACK: cannot connect output port 0",
                                  "ERROR JACK: cannot connect output port 1"},
                                 joined(capture_connects, playback_connects)}),
    [](const ::testing::TestParamInfo<Connection>& info) { return info.param.name; });

using SharedStopSignal = test_support::StopSignalFixture;

// The JACK shutdown callback sets the stop flag but leaves the SIGINT and SIGTERM handlers
// installed.
TEST_F(SharedStopSignal, StopFromJackLeavesTheHandlersInstalled) {
    using test_support::has_default_action;
    on_jack_shutdown(nullptr);
    EXPECT_TRUE(stop_requested.load());
    EXPECT_FALSE(has_default_action(SIGINT));
    EXPECT_FALSE(has_default_action(SIGTERM));

    // Per the checks that follow, the handler keeps the flag set and puts back SIGINT's default
    // action.
    std::raise(SIGINT);
    EXPECT_TRUE(stop_requested.load());
    EXPECT_TRUE(has_default_action(SIGINT));
}

}  // namespace
