// The shared fake engine as the programs meet it: scripted at load time by ORBINE_FAKE_SCRIPT,
// calls appended to ORBINE_FAKE_LOG, and only the engine's symbols exported.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "child_process.h"
#include "engine_functions.h"
#include "temp_dir.h"

namespace {

using test_support::read_file;
using test_support::run_process;

// Each test gets a fresh dir_, so the script and calls.log never carry over from one test to the
// next.
class SharedFakeEngine : public testing::Test {
protected:
    // Writes the text to <dir>/script and returns the path for ORBINE_FAKE_SCRIPT; the temporary
    // ofstream is flushed and closed at the end of the statement, before the probe starts.
    std::string write_script(const std::string& text) {
        const auto path = dir_.path() / "script";
        std::ofstream(path) << text;
        return path.string();
    }
    // Only a path: the engine creates the file, or AppendsToAnExistingLog creates it first.
    std::string log_path() const { return (dir_.path() / "calls.log").string(); }

    test_support::TempDir dir_;
};

TEST_F(SharedFakeEngine, FollowsTheScriptAndLogsEachCall) {
    // The default run prints "processed 2 3 4 5", so "2 4 6 8" shows that the scripted gain of 2
    // took effect in the probe.
    const auto result = run_process(
        {FAKE_ENGINE_PROBE},
        {{"ORBINE_FAKE_SCRIPT",
          write_script("version=probe 9\nchunk_sizes=48,96\nprocessing=gain\ngain=2\n")},
         {"ORBINE_FAKE_LOG", log_path()}});
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "version probe 9\nchunks 48 96\nprocessed 2 4 6 8\n");
    // Each log line is the function name followed by its arguments, separated by tabs; the handles
    // appear as S1 and P1.
    EXPECT_EQ(read_file(log_path()),
              "orbine_GetVersion\n"
              "orbine_GetPossibleChunkSizeInFrames\n"
              "orbine_NewParameters\n"
              "orbine_SetParameter\tS1\tSTATE_DIR\t/tmp/state dir\n"
              "orbine_InitProcess3\t/tmp/state dir\tS1\t2\n"
              "orbine_ExitProcess\tP1\n"
              "orbine_FreeParameters\tS1\n");
}

TEST_F(SharedFakeEngine, AppendsToAnExistingLog) {
    // This line is written before the probe runs and must still be first afterwards.
    std::ofstream(log_path()) << "earlier\n";
    const auto result = run_process({FAKE_ENGINE_PROBE},
                                    {{"ORBINE_FAKE_SCRIPT", write_script("new_parameters_fails=1")},
                                     {"ORBINE_FAKE_LOG", log_path()}});
    // With new_parameters_fails set, the log stops at orbine_NewParameters and the probe reports
    // that it has no parameter set.
    EXPECT_EQ(result.out, "version fake-1.0\nchunks 32 64 128 256\nno parameter set\n");
    EXPECT_EQ(read_file(log_path()),
              "earlier\n"
              "orbine_GetVersion\n"
              "orbine_GetPossibleChunkSizeInFrames\n"
              "orbine_NewParameters\n");
}

TEST_F(SharedFakeEngine, ReportsABadScriptAndKeepsTheGoodLines) {
    const auto script = write_script("colour=red\nversion=still read\n");
    const auto result = run_process(
        {FAKE_ENGINE_PROBE}, {{"ORBINE_FAKE_SCRIPT", script}, {"ORBINE_FAKE_LOG", std::nullopt}});
    // The message carries the script path and the parser's line text, and the version line after
    // the bad line still applies.
    EXPECT_EQ(result.err, "fake engine: " + script + ": line 1: unknown key \"colour\"\n");
    EXPECT_EQ(result.out, "version still read\nchunks 32 64 128 256\nprocessed 2 3 4 5\n");
}

TEST_F(SharedFakeEngine, RunsWithDefaultsWithoutItsVariables) {
    const auto result = run_process({FAKE_ENGINE_PROBE}, {{"ORBINE_FAKE_SCRIPT", std::nullopt},
                                                          {"ORBINE_FAKE_LOG", std::nullopt}});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "version fake-1.0\nchunks 32 64 128 256\nprocessed 2 3 4 5\n");
}

TEST_F(SharedFakeEngine, SaysWhenTheScriptCannotBeRead) {
    const auto missing = (dir_.path() / "missing").string();
    // Only the script variable is given; exit status 0 shows that an unreadable script is
    // reported, not fatal.
    const auto result = run_process({FAKE_ENGINE_PROBE}, {{"ORBINE_FAKE_SCRIPT", missing}});
    EXPECT_EQ(result.err, "fake engine: cannot read script " + missing + "\n");
    EXPECT_EQ(result.exit_status, 0);
}

TEST(SharedFakeEngineLibrary, ExportsTheEngineFunctionsOnly) {
    // Kept mapped after dlclose: the engine state it made at load time lives until exit.
    void* library = dlopen(FAKE_ENGINE_LIBRARY, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // dlerror gives the loader's reason when the load fails.
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : test_support::engine_function_names) {
        // Each engine function must resolve by its plain C name.
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // The C++ scripting API stays inside: fake_engine::reset(const Script&).
    EXPECT_EQ(dlsym(library, "_ZN11fake_engine5resetERKNS_6ScriptE"), nullptr);
    dlclose(library);
}

}  // namespace
