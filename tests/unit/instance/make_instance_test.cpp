// make_instance: the engine's bring-up order, its failures and their teardown, and the factory.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine_calls.h"
#include "fake_engine.h"
#include "instance_factory.h"
#include "log_capture.h"

namespace {

using instance_test::call_count;
using instance_test::calls_elsewhere;
using instance_test::calls_here;

// Every field is set. GAIN appears twice, MODE has a value containing '=', and room is a repeated
// metadata key, so order and duplicates show in the record.
InstanceSettings full_settings() {
    InstanceSettings settings;
    settings.state_filename = "studio.state";
    settings.onair_filename = "studio.onair";
    settings.storage_ro = true;
    settings.state_ro = true;
    settings.params = {{"GAIN", "1"}, {"MODE", "a=b"}, {"GAIN", "2"}};
    settings.metadata = {{"room", "A"}, {"room", "B"}};
    settings.storage_path = "/srv/orbine";
    settings.json_port = 5011;
    settings.http_port = 8080;
    settings.https_port = 8443;
    return settings;
}

class MakeInstance : public ::testing::Test {
protected:
    // Every test expects a record that starts empty and handles numbered from S1 and P1, which
    // relies on this reset.
    void SetUp() override { fake_engine::reset(); }
    test_support::LogCapture log;
};

TEST_F(MakeInstance, BringsTheEngineUpInOrderAndTearsItDownInReverse) {
    std::shared_ptr<ProcessInstance> instance = make_instance(full_settings(), 128);

    ASSERT_NE(instance, nullptr);
    // make_instance keeps no other owner, so the reset() below is what runs the teardown.
    EXPECT_EQ(instance.use_count(), 1);
    // Parameters first (fixed keys, then the list with its duplicates), metadata only once the
    // process exists, in list order.
    EXPECT_EQ(calls_here(),
              "GetPossibleChunkSizeInFrames | NewParameters"
              " | SetParameter S1 STATE_FILENAME studio.state"
              " | SetParameter S1 STATE_ONAIR studio.onair"
              " | SetParameter S1 STORAGE_RO 1 | SetParameter S1 STATE_RO 1"
              " | SetParameter S1 GAIN 1 | SetParameter S1 MODE a=b | SetParameter S1 GAIN 2"
              " | InitProcess3 /srv/orbine S1 128"
              " | SetMetadata P1 room A | SetMetadata P1 room B"
              " | WaitUpdateThreadReady P1 5000 | Webserver 8080 8443 P1 | Webserver_Status 7");
    // StartUpdateThread runs with the JSON port on the update thread rather than on this one.
    EXPECT_EQ(calls_elsewhere(), "StartUpdateThread P1 5011");
    EXPECT_NE(instance->process, nullptr);
    EXPECT_EQ(instance->web_server, 7);
    EXPECT_TRUE(instance->pending_metadata.empty());
    // Chunk selection logs an INFO line, and each params and metadata entry logs a VERB3 line. The
    // fixed keys such as STATE_FILENAME are not logged.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "INFO Selecting processing frames per chunk=128",
                               "VERB3 Adding parameter GAIN=1",
                               "VERB3 Adding parameter MODE=a=b",
                               "VERB3 Adding parameter GAIN=2",
                               "VERB3 Adding metadata room=A",
                               "VERB3 Adding metadata room=B",
                           }));

    // The mark taken here lets only the teardown calls be compared. Teardown runs in reverse of
    // bring-up, and none of it happens on another thread.
    const std::size_t before_teardown = call_count();
    instance.reset();
    EXPECT_EQ(calls_here(before_teardown),
              "Webserver_Stop 7 1000 | StopUpdateThread P1 | ExitProcess P1 | FreeParameters S1");
    EXPECT_EQ(calls_elsewhere(before_teardown), "");
}

TEST_F(MakeInstance, BareSettingsAskForNothingOptional) {
    // No SetParameter or SetMetadata calls are made. InitProcess3 gets an empty path, hence the
    // two spaces, and with both ports at 0 there is no Webserver call. A web_server of -1 means
    // none was started.
    InstanceSettings settings;  // empty names, flags clear, no lists, every port 0

    std::shared_ptr<ProcessInstance> instance = make_instance(settings, 64);

    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(calls_here(),
              "GetPossibleChunkSizeInFrames | NewParameters | InitProcess3  S1 64"
              " | WaitUpdateThreadReady P1 5000");
    EXPECT_EQ(instance->web_server, -1);
    const std::size_t before_teardown = call_count();
    instance.reset();
    EXPECT_EQ(calls_here(before_teardown),
              "StopUpdateThread P1 | ExitProcess P1 | FreeParameters S1");
}

// The web server's ports and its answers; everything before it is the same in every case.
struct WebServerCase {
    const char* name;
    std::uint32_t http_port;
    std::uint32_t https_port;
    // handle is what the fake's Webserver returns and status what Webserver_Status returns. made
    // says whether make_instance returns an instance.
    WebServerHandle handle;
    int status;
    bool made;
    const char* web_calls;       // after the ready wait
    const char* teardown_calls;  // what dropping the instance (or the failure) adds
};

class WebServer : public MakeInstance, public ::testing::WithParamInterface<WebServerCase> {};

TEST_P(WebServer, StartsOnlyWhatWasAskedAndChecksIt) {
    const WebServerCase& c = GetParam();
    // The fake's answers are edited after SetUp's reset, so they take effect for this bring-up.
    fake_engine::script().web_server_handle = c.handle;
    fake_engine::script().web_server_status = c.status;
    InstanceSettings settings;
    settings.http_port = c.http_port;
    settings.https_port = c.https_port;

    std::shared_ptr<ProcessInstance> instance = make_instance(settings, 64);
    const std::size_t before_teardown = call_count();
    // When make_instance failed, the teardown has already happened inside it and instance is null.
    // before_teardown then marks the end of everything.
    instance.reset();

    const std::string bring_up =
        "GetPossibleChunkSizeInFrames | NewParameters | InitProcess3  S1 64"
        " | WaitUpdateThreadReady P1 5000";
    EXPECT_EQ(calls_here().substr(0, bring_up.size()), bring_up);
    // After the common bring-up come the web calls, then the teardown. On failure that teardown is
    // made by make_instance itself.
    EXPECT_EQ(calls_here().substr(bring_up.size()), c.web_calls + std::string(c.teardown_calls));
    if (c.made) {
        // substr(3) drops the leading " | " that teardown_calls carries for joining.
        EXPECT_EQ(calls_here(before_teardown), std::string(c.teardown_calls).substr(3));
    } else {
        EXPECT_EQ(calls_here(before_teardown), "");
        EXPECT_EQ(log.lines().back(), "FATAL Error starting web server, aborting");
    }
}

constexpr const char* full_teardown = " | StopUpdateThread P1 | ExitProcess P1 | FreeParameters S1";
constexpr const char* web_teardown =
    " | Webserver_Stop 7 1000 | StopUpdateThread P1 | ExitProcess P1 | FreeParameters S1";

// Status bit 0 (value 1) is needed only for HTTP and bit 1 (value 2) only for HTTPS. So 8080 with
// status 2 fails, 8443 alone with 2 succeeds, and both ports with 1 fail. A handle of -1 fails
// with no status query and no Webserver_Stop. With no ports the status value of 3 is never read.
INSTANTIATE_TEST_SUITE_P(
    Ports, WebServer,
    ::testing::Values(WebServerCase{"no_ports_no_call", 0, 0, 7, 3, true, "", full_teardown},
                      WebServerCase{"http_listening", 8080, 0, 7, 1, true,
                                    " | Webserver 8080 0 P1 | Webserver_Status 7", web_teardown},
                      WebServerCase{"https_only_needs_only_bit_1", 0, 8443, 7, 2, true,
                                    " | Webserver 0 8443 P1 | Webserver_Status 7", web_teardown},
                      WebServerCase{"http_not_listening", 8080, 0, 7, 2, false,
                                    " | Webserver 8080 0 P1 | Webserver_Status 7", web_teardown},
                      WebServerCase{"https_not_listening", 8080, 8443, 7, 1, false,
                                    " | Webserver 8080 8443 P1 | Webserver_Status 7", web_teardown},
                      WebServerCase{"handle_minus_1_is_neither_asked_nor_stopped", 8080, 8443, -1,
                                    3, false, " | Webserver 8080 8443 P1", full_teardown}),
    [](const auto& info) { return std::string(info.param.name); });

// No SetMetadata, update thread or Webserver call follows the failed InitProcess3. The only
// cleanup is freeing S1.
TEST_F(MakeInstance, FailedProcessFreesOnlyTheParameterSet) {
    fake_engine::script().init_process_fails = true;

    EXPECT_EQ(make_instance(full_settings(), 64), nullptr);

    // The queued metadata never reaches the engine.
    const std::string calls = calls_here();
    // The record is cut at InitProcess3 to skip the parameter calls, which are the same as in the
    // full bring-up.
    EXPECT_EQ(calls.substr(calls.find("InitProcess3")),
              "InitProcess3 /srv/orbine S1 64 | FreeParameters S1");
    EXPECT_EQ(calls_elsewhere(), "");
    EXPECT_EQ(log.lines().back(), "FATAL Error creating the process, aborting");
}

// The update thread was already started, so the teardown stops it, ends the process and frees the
// set. Webserver is never called even though both ports are set.
TEST_F(MakeInstance, UpdateThreadNotReadyTearsDownWithoutWebServer) {
    fake_engine::script().ready_result = -1;

    EXPECT_EQ(make_instance(full_settings(), 64), nullptr);

    const std::string calls = calls_here();
    EXPECT_EQ(calls.substr(calls.find("InitProcess3")),
              "InitProcess3 /srv/orbine S1 64 | SetMetadata P1 room A | SetMetadata P1 room B"
              " | WaitUpdateThreadReady P1 5000"
              " | StopUpdateThread P1 | ExitProcess P1 | FreeParameters S1");
    EXPECT_EQ(calls_elsewhere(), "StartUpdateThread P1 5011");
    EXPECT_EQ(log.lines().back(), "FATAL Error creating the process, aborting");
}

// The NewParameters failure surfaces as std::bad_alloc from the factory call. The only call before
// it is the chunk list query, whose choice is already logged.
TEST_F(MakeInstance, NoParameterSetThrowsBeforeAnyOtherCall) {
    fake_engine::script().new_parameters_fails = true;
    const InstanceFactory factory = make_instance_factory(full_settings());

    EXPECT_THROW(factory(64), std::bad_alloc);

    EXPECT_EQ(calls_here(), "GetPossibleChunkSizeInFrames | NewParameters");
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"INFO Selecting processing frames per chunk=64"});
}

TEST_F(MakeInstance, FactoryCopiesOwnTheirSettings) {
    // The factory is built from a local settings object that is gone after the lambda returns. The
    // factory itself is then destroyed, so only the copy's own settings can feed the calls below.
    auto original = std::make_unique<InstanceFactory>([] {
        InstanceSettings settings = full_settings();
        return make_instance_factory(settings);
    }());
    InstanceFactory copy = *original;
    original.reset();

    std::shared_ptr<ProcessInstance> first = copy(256);
    std::shared_ptr<ProcessInstance> second = copy(64);

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Each call builds its own instance. The second gets a fresh parameter set S2, with the params
    // applied to it again, and its own process.
    EXPECT_NE(first->process, second->process);
    const std::string calls = calls_here();
    EXPECT_NE(calls.find("InitProcess3 /srv/orbine S1 256"), std::string::npos) << calls;
    EXPECT_NE(calls.find("InitProcess3 /srv/orbine S2 64"), std::string::npos) << calls;
    EXPECT_NE(calls.find("SetParameter S2 MODE a=b"), std::string::npos) << calls;
}

}  // namespace
