// What orbine_InitProcess3 accepts and refuses, and parameters it does not know.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "temp_dir.h"

namespace {

TEST(ProcessParametersTest, RefusedWithAnErrorLineSayingWhyAndNothingCreated) {
    struct Case {
        engine_test::Parameters parameters;
        std::uint32_t chunk;
        std::string why;
    };
    // Refused inputs are: chunk sizes outside 32/64/128/256; state file names with parent
    // references, a subdirectory, ".." or nothing; an absolute on-air path; a host name, an
    // out-of-range octet or an empty string as an address; and an address with a trailing space.
    const std::vector<Case> cases = {
        {{}, 48, "chunk size 48 is not one of 32, 64, 128, 256"},
        {{}, 0, "chunk size 0"},
        {{}, 512, "chunk size 512"},
        {{{"STATE_FILENAME", "../state.json"}}, 64, "STATE_FILENAME"},
        {{{"STATE_FILENAME", "sub/state.json"}}, 64, "STATE_FILENAME"},
        {{{"STATE_FILENAME", ".."}}, 64, "STATE_FILENAME"},
        {{{"STATE_FILENAME", ""}}, 64, "STATE_FILENAME"},
        {{{"STATE_ONAIR", "/etc/onair"}}, 64, "STATE_ONAIR"},
        {{{"JSON_ADDRESS", "localhost"}}, 64, "JSON_ADDRESS"},
        {{{"JSON_ADDRESS", "256.1.1.1"}}, 64, "JSON_ADDRESS"},
        {{{"JSON_ADDRESS", ""}}, 64, "JSON_ADDRESS"},
        {{{"WEB_ADDRESS", "0.0.0.0 "}}, 64, "WEB_ADDRESS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // A fresh directory and log capture per case keep one case's log line from satisfying
        // another.
        test_support::TempDir dir;
        engine_test::LogCapture log;
        EXPECT_EQ(engine_test::make_process(dir.path() / "store", c.parameters, c.chunk), nullptr);
        EXPECT_TRUE(log.wait_for(2, c.why));
        // The "store" subdirectory does not exist beforehand, so its absence shows that a refusal
        // created nothing.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "store"));
    }
}

TEST(ProcessParametersTest, AcceptedChunkSizesAndAddresses) {
    struct Case {
        engine_test::Parameters parameters;
        std::uint32_t chunk;
    };
    // Accepted inputs are the four chunk sizes, the IPv6 loopback, the IPv4 wildcard, and file
    // names with a leading dot or extra dots.
    const std::vector<Case> cases = {
        {{}, 32},
        {{}, 64},
        {{}, 128},
        {{}, 256},
        {{{"JSON_ADDRESS", "::1"}, {"WEB_ADDRESS", "0.0.0.0"}}, 64},
        {{{"STATE_FILENAME", "a.state.json"}, {"STATE_ONAIR", ".onair"}}, 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.parameters) + " " + std::to_string(c.chunk));
        test_support::TempDir dir;
        ProcessHandle process = engine_test::make_process(dir.path(), c.parameters, c.chunk);
        ASSERT_NE(process, nullptr);
        // The chunk frames reported must equal the size requested.
        EXPECT_EQ(orbine_GetProcessChunkFrames(process), c.chunk);
        orbine_ExitProcess(process);
    }
}

TEST(ProcessParametersTest, AnUnknownKeyIsWarnedAboutAndIgnored) {
    engine_test::LogCapture log;
    ParameterSetHandle set = orbine_NewParameters();
    orbine_SetParameter(set, "STATE_FILE", "typo.json");
    // The warning comes as soon as the key is set, before any process exists.
    EXPECT_TRUE(log.wait_for(3, "STATE_FILE"));
    test_support::TempDir dir;
    ProcessHandle process = orbine_InitProcess3(dir.path().c_str(), set, 64);
    ASSERT_NE(process, nullptr);
    orbine_SetMetadata(process, "k", "v");
    // Setting metadata writes the default on-air file, showing that the unknown key changed
    // nothing.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "onair.json"));
    orbine_ExitProcess(process);
    // The parameter set is freed only after the process that used it has exited.
    orbine_FreeParameters(set);
}

TEST(ProcessParametersTest, TheLastValueOfAKeyCounts) {
    test_support::TempDir dir;
    ProcessHandle process = engine_test::make_process(
        dir.path(), {{"STATE_ONAIR", "../bad"}, {"STATE_ONAIR", "good.json"}});
    ASSERT_NE(process, nullptr);
    orbine_SetMetadata(process, "k", "v");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "good.json"));
    orbine_ExitProcess(process);
}

}  // namespace
