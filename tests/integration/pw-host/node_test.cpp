// pw-host's node on a real PipeWire graph: its properties, its four ports, and the road when
// no daemon can be reached.
#include <gtest/gtest.h>

#include <filesystem>

#include "icon.h"
#include "pw_host_fixture.h"

namespace pw_host_test {
namespace {

struct NameCase {
    std::vector<std::string> args;
    std::string application_name;
    friend void PrintTo(const NameCase& c, std::ostream* os) { *os << c.application_name; }
};

class NodeTest : public PwHostTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NodeTest, NodeCarriesItsPropertiesAndFourPortsInOrder) {
    start_host(GetParam().args);
    const std::optional<NodeView> view = wait_for_node();
    ASSERT_TRUE(view) << host_log();

    const Json& props = view->node["info"]["props"];
    EXPECT_EQ(props["media.name"], media_name);
    EXPECT_EQ(props["media.type"], "Audio");
    EXPECT_EQ(props["media.category"], "Filter");
    EXPECT_EQ(props["media.role"], "DSP");
    EXPECT_EQ(props["application.name"], GetParam().application_name);
    EXPECT_EQ(props["node.name"], GetParam().application_name);
    EXPECT_EQ(props["application.icon"], icon_ico_text);
    const std::string icon_file = props["application.icon-name"];
    EXPECT_EQ(icon_file.substr(0, 8), "/tmp/png");
    EXPECT_TRUE(std::filesystem::exists(icon_file));

    // A fixed 10 ms of processing latency.
    const Json latency = view->node["info"]["params"].value("ProcessLatency", Json::array());
    ASSERT_EQ(latency.size(), 1u) << view->node.dump();
    EXPECT_EQ(latency[0].value("quantum", -1.0), 0.0);
    EXPECT_EQ(latency[0].value("rate", -1), 0);
    EXPECT_EQ(latency[0].value("ns", std::int64_t{-1}), 10000000);

    ASSERT_EQ(view->ports.size(), 4u);
    const std::pair<const char*, const char*> order[] = {
        {"in", "FL"}, {"in", "FR"}, {"out", "FL"}, {"out", "FR"}};
    for (std::size_t i = 0; i < 4; ++i) {
        const Json& port = view->ports[i]["info"]["props"];
        EXPECT_EQ(port["port.direction"], order[i].first) << i;
        EXPECT_EQ(port["port.name"], order[i].second) << i;
        EXPECT_EQ(port["audio.channel"], order[i].second) << i;
        EXPECT_EQ(port["format.dsp"], "32 bit float mono audio") << i;
        EXPECT_EQ(port["audio.format"], "f32") << i;
        EXPECT_EQ(port["audio.rate"], 48000) << i;
        EXPECT_EQ(port["audio.allowed-rates"], "[ 48000 ]") << i;
    }

    host->send_signal(SIGTERM);
    const auto result = host->wait_for_exit(20s);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->exited);
    EXPECT_EQ(result->exit_status, 0);
    EXPECT_FALSE(std::filesystem::exists(icon_file));
}

INSTANTIATE_TEST_SUITE_P(Names, NodeTest,
                         ::testing::Values(NameCase{{}, "orbine"},
                                           NameCase{{"-C", "studio-a"}, "studio-a"}),
                         [](const auto& info) {
                             return info.param.args.empty() ? "Default" : "GivenName";
                         });

// No PipeWire reachable: "can't connect", status 255, and the icon file is gone again. pw-host
// runs with a /tmp of its own, so that other tests' icon files cannot blur what it leaves.
// Runs $1 with a private, empty /tmp and lists the icon files left there. A build tree that
// lives under /tmp (CI may clone there) is bound back into the private /tmp, so the program and
// its engine stay reachable.
const char* const no_daemon_run_in_private_tmp = R"(
build=$0 program=$1
old=
case "$build" in /tmp/*)
    old=$(mktemp -d /run/orbine-tmp.XXXXXX) && mount --bind /tmp "$old" || exit 99 ;;
esac
mount -t tmpfs none /tmp || exit 99
if [ -n "$old" ]; then mkdir -p "$build" && mount --bind "$old${build#/tmp}" "$build" || exit 99; fi
"$program"; status=$?
ls -A /tmp | grep '^png'
if [ -n "$old" ]; then umount "$build"; umount "$old"; rmdir "$old"; fi
exit $status
)";

TEST(NoDaemonTest, CannotConnectEndsWithStatus255AndLeavesNoIcon) {
    test_support::TempDir state;
    const test_support::ProcessResult result = test_support::run_process(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
         no_daemon_run_in_private_tmp, program_dir(), pw_host_path()},
        {{"XDG_RUNTIME_DIR", "/tmp/no-daemon"},
         {"PIPEWIRE_RUNTIME_DIR", "/tmp/no-daemon"},
         {"PIPEWIRE_REMOTE", std::nullopt},
         {"STATE_DIR", state.path().string()}},
        30s);
    if (result.exit_status == 99 || result.err.rfind("unshare:", 0) == 0) {
        GTEST_SKIP() << "needs a private mount namespace (root): " << result.err;
    }
    EXPECT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, 255);
    EXPECT_NE(result.err.find("can't connect\n"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");  // nothing left in /tmp
}

}  // namespace
}  // namespace pw_host_test
