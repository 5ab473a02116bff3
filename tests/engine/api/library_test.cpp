// The library as the hosts see it: its format, its exported functions, its log lines.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "engine_fixture.h"
#include "engine_functions.h"
#include "temp_dir.h"

namespace {

TEST(EngineLibraryTest, TheFormatIsTheOneTheHostsCheck) {
    EXPECT_EQ(orbine_GetSampleRate(), 48000);
    EXPECT_EQ(orbine_GetChunkSizeInFrames(), 64);
    EXPECT_EQ(orbine_GetChannelCount(), 2);
    EXPECT_EQ(orbine_GetAudioInputCount(), 1);
    EXPECT_EQ(orbine_GetAudioOutputCount(), 1);
    std::vector<orbine_ChunkFrames> chunks;
    // The list ends at a 0 entry, which is not collected.
    for (const orbine_ChunkFrames* c = orbine_GetPossibleChunkSizeInFrames(); *c != 0; ++c) {
        chunks.push_back(*c);
    }
    EXPECT_EQ(chunks, (std::vector<orbine_ChunkFrames>{32, 64, 128, 256}));
    // regex_match must cover the whole string, so the version has to be exactly three
    // dot-separated numbers.
    EXPECT_TRUE(std::regex_match(orbine_GetVersion(), std::regex(R"(\d+\.\d+\.\d+)")));
}

TEST(EngineLibraryTest, OnlyTheEngineFunctionsAreExported) {
    // nm -D --defined-only lists the dynamic symbols the library defines, one per line, with the
    // name last.
    const auto result =
        test_support::run_process({"/usr/bin/nm", "-D", "--defined-only", ENGINE_LIBRARY});
    ASSERT_TRUE(result.exited && result.exit_status == 0) << result.err;
    std::set<std::string> exported;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        // The name is what follows the last space; a line with no space gives npos, and npos + 1
        // wraps to 0, which takes the whole line.
        const std::string name = line.substr(line.rfind(' ') + 1);
        // Names carrying '@' are versioned and are skipped, so only plain names are compared.
        if (name.empty() || name.find('@') != std::string::npos) continue;
        exported.insert(name);
    }
    const std::set<std::string> expected(test_support::engine_function_names.begin(),
                                         test_support::engine_function_names.end());
    EXPECT_EQ(exported, expected);
}

TEST(EngineLibraryTest, LogLinesAreFilteredBySeverityAndDroppedWithoutCallback) {
    test_support::TempDir dir;
    {
        engine_test::LogCapture log(2);  // errors only
        ParameterSetHandle set = orbine_NewParameters();
        orbine_SetParameter(set, "UNKNOWN_WARNED", "1");
        // 48 is none of the possible chunk sizes 32, 64, 128 and 256, so the process is refused.
        EXPECT_EQ(orbine_InitProcess3(dir.path().c_str(), set, 48), nullptr);
        orbine_FreeParameters(set);
        const auto lines = log.lines();
        // Only one line gets through the severity-2 filter, and its text ties it to the refused
        // chunk size.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].first, 2);
        EXPECT_NE(lines[0].second.find("chunk size 48"), std::string::npos);
    }
    // No callback: the engine still works and says nothing.
    EXPECT_EQ(orbine_InitProcess3(dir.path().c_str(), nullptr, 64), nullptr);
}

}  // namespace
