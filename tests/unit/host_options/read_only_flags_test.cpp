// -R and -r from the command line to the engine: each flag reaches its own parameter and no other,
// in both hosts. Neither flag has an environment variable, so the command line is their only road.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fake_engine.h"
#include "host_startup.h"
#include "instance_factory.h"
#include "log_capture.h"

namespace {

using Words = std::vector<std::string>;

struct FlagCase {
    const char* name;
    Words words;
    Words parameters;  // orbine_SetParameter calls as "KEY=value", in call order
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }

// The options a host's main gathers from `words`, as far as they reach the instance.
InstanceSettings settings_from(const HostProfile& profile, Words words) {
    words.insert(words.begin(), "host");
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    HostOptions options = initial_host_options(profile);
    parse_options(static_cast<int>(words.size()), argv.data(), profile, options);
    apply_default_json_port(options);
    return make_instance_settings(options);
}

Words parameters_set() {
    Words parameters;
    for (const fake_engine::Call& call : fake_engine::calls()) {
        if (call.name == "orbine_SetParameter" && call.args.size() == 3)
            parameters.push_back(call.args[1] + "=" + call.args[2]);
    }
    return parameters;
}

class ReadOnlyFlags : public ::testing::TestWithParam<std::tuple<const HostProfile*, FlagCase>> {
protected:
    void SetUp() override { fake_engine::reset(); }
    test_support::LogCapture log;
};

TEST_P(ReadOnlyFlags, EachReachesItsOwnEngineParameterOnly) {
    const auto& [profile, c] = GetParam();

    const std::shared_ptr<ProcessInstance> instance =
        make_instance(settings_from(*profile, c.words), 256);

    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(parameters_set(), c.parameters);
}

const FlagCase flag_cases[] = {
    {"none", {}, {}},
    {"R", {"-R"}, {"STORAGE_RO=1"}},
    {"r", {"-r"}, {"STATE_RO=1"}},
    {"storero", {"--storero"}, {"STORAGE_RO=1"}},
    {"statero", {"--statero"}, {"STATE_RO=1"}},
    // The engine takes the fixed keys in one order, whatever the command line's.
    {"r_then_R", {"-r", "-R"}, {"STORAGE_RO=1", "STATE_RO=1"}},
    {"R_among_other_parameters",
     {"-a", "k=v", "-R", "-N", "a.state"},
     {"STATE_FILENAME=a.state", "STORAGE_RO=1", "k=v"}},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, ReadOnlyFlags,
                         ::testing::Combine(::testing::Values(&pw_host_profile, &jack_host_profile),
                                            ::testing::ValuesIn(flag_cases)),
                         [](const auto& info) {
                             const HostProfile* profile = std::get<0>(info.param);
                             return std::string(profile == &pw_host_profile ? "pw_" : "jack_") +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
