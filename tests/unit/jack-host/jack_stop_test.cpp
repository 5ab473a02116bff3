// jack-host's stop after the wait, as main runs it: the JACK client is closed before the instance
// stops, seen in one record of the fake JACK's and the fake engine's calls in the order they came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_engine.h"
#include "fake_jack.h"
#include "host_state.h"
#include "instance_factory.h"
#include "jack_client.h"
#include "log_capture.h"

namespace {

using Lines = std::vector<std::string>;

struct StopCase {
    const char* name;
    int failing_registration;
    int activate_result;
    int ok;  // what open_jack_client gives
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class JackHostStop : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override {
        fake_engine::reset();
        fake_jack::Script script;
        script.failing_registration = GetParam().failing_registration;
        script.activate_result = GetParam().activate_result;
        fake_jack::reset(script);
        fake_jack::observe_calls(&JackHostStop::on_jack_call, this);
        instance.reset();
        client_handle = nullptr;
    }
    void TearDown() override {
        fake_jack::observe_calls(nullptr);
        instance.reset();
    }

    // The engine calls made since the last look, then the JACK call: every call of the main
    // thread lands in `record` in the order it was made.
    static void on_jack_call(const std::string& call, void* context) {
        auto* self = static_cast<JackHostStop*>(context);
        self->take_engine_calls();
        self->record.push_back(call);
    }

    void take_engine_calls() {
        const std::vector<fake_engine::Call> calls = fake_engine::calls();
        for (std::size_t i = engine_calls_seen; i < calls.size(); ++i) {
            std::string line = calls[i].name;
            for (const std::string& arg : calls[i].args) line += " " + arg;
            record.push_back(line);
        }
        engine_calls_seen = calls.size();
    }

    std::size_t count(const std::string& name) const {
        std::size_t found = 0;
        for (const std::string& line : record) found += line.rfind(name, 0) == 0 ? 1 : 0;
        return found;
    }

    test_support::HostLogCapture logs;
    Lines record;
    std::size_t engine_calls_seen = 0;
};

TEST_P(JackHostStop, ClosesTheClientOnceBeforeTheInstanceStops) {
    InstanceSettings settings;
    settings.json_port = 5010;
    settings.http_port = 8080;  // a web server, so that its stop shows too
    ASSERT_EQ(open_jack_client(make_instance_factory(settings), "orbine", nullptr), GetParam().ok);
    ASSERT_NE(instance, nullptr);

    stop_host(GetParam().ok == 1);
    take_engine_calls();

    ASSERT_GE(record.size(), 4u);
    EXPECT_EQ(Lines(record.end() - 4, record.end()),
              (Lines{"jack_client_close", "orbine_Webserver_Stop 7 1000",
                     "orbine_StopUpdateThread P1", "orbine_ExitProcess P1"}));
    EXPECT_EQ(count("jack_client_close"), 1u);
    EXPECT_EQ(count("orbine_ExitProcess"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Roads, JackHostStop,
                         ::testing::Values(StopCase{"Running", -1, 0, 1},
                                           StopCase{"PortRegistrationFailed", 2, 0, 0},
                                           StopCase{"ActivationFailed", -1, -1, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
