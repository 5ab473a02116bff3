// The default JSON port and the filling of InstanceSettings from HostOptions.
#include <gtest/gtest.h>

#include "host_startup.h"

namespace {

// The three ports are set before apply_default_json_port runs, and json_after is the JSON port
// expected afterwards. The HTTP and HTTPS ports must come back unchanged.
struct PortCase {
    std::uint16_t json_port;
    std::uint32_t http_port;
    std::uint32_t https_port;
    std::uint16_t json_after;
};

class DefaultJsonPort : public ::testing::TestWithParam<PortCase> {};

TEST_P(DefaultJsonPort, OnlyWhenNoPortAtAll) {
    const PortCase& c = GetParam();
    // The options are default-constructed, and only the three port fields are set.
    HostOptions options;
    options.json_port = c.json_port;
    options.http_port = c.http_port;
    options.https_port = c.https_port;

    apply_default_json_port(options);

    EXPECT_EQ(options.json_port, c.json_after);
    EXPECT_EQ(options.http_port, c.http_port);
    EXPECT_EQ(options.https_port, c.https_port);
}

// Only when all three ports are 0 does the JSON port become 5010. A nonzero JSON, HTTP or HTTPS
// port blocks the default, so {0, 8080, 0} keeps JSON at 0.
INSTANTIATE_TEST_SUITE_P(Ports, DefaultJsonPort,
                         ::testing::Values(PortCase{0, 0, 0, 5010}, PortCase{7000, 0, 0, 7000},
                                           PortCase{0, 8080, 0, 0}, PortCase{0, 0, 8443, 0}));

// The jack profile and a session are set, but no settings field is compared with them. state_dir
// arrives as storage_path, and both duplicate param entries are kept.
TEST(InstanceSettingsFromOptions, CarriesEveryInstanceFieldAndNothingOfTheAudioServer) {
    HostOptions options = initial_host_options(jack_host_profile);
    options.state_dir = "/srv/orbine";
    options.session = "sess";
    options.json_port = 5011;
    options.http_port = 8080;
    options.https_port = 8443;
    options.state_filename = "a.state";
    options.onair_filename = "a.onair";
    options.storage_ro = true;
    options.state_ro = true;
    options.params = {{"k", "1"}, {"k", "2"}};
    options.metadata = {{"room", "A"}};

    const InstanceSettings settings = make_instance_settings(options);

    EXPECT_EQ(settings.state_filename, "a.state");
    EXPECT_EQ(settings.onair_filename, "a.onair");
    EXPECT_TRUE(settings.storage_ro);
    EXPECT_TRUE(settings.state_ro);
    EXPECT_EQ(settings.params, (KeyValueList{{"k", "1"}, {"k", "2"}}));
    EXPECT_EQ(settings.metadata, (KeyValueList{{"room", "A"}}));
    EXPECT_EQ(settings.storage_path, "/srv/orbine");
    EXPECT_EQ(settings.json_port, 5011);
    EXPECT_EQ(settings.http_port, 8080u);
    EXPECT_EQ(settings.https_port, 8443u);
}

}  // namespace
