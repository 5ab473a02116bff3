// The call record: order, argument texts, handle ids, scripted answers, the log callback and the
// call-log file.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "fake_engine.h"
#include "temp_dir.h"

namespace {

using Args = std::vector<std::string>;

// Reduces each recorded call to its name and argument texts, dropping its thread, so a whole
// sequence compares in one EXPECT_EQ.
std::vector<std::pair<std::string, Args>> names_and_args() {
    std::vector<std::pair<std::string, Args>> result;
    for (const auto& call : fake_engine::calls()) result.emplace_back(call.name, call.args);
    return result;
}

// The expected list shows how arguments are recorded: integers as decimal text, with 4294967295u
// kept unsigned; handles as S or P plus a count from 1; a null string or callback as "(null)"; a
// set callback as "callback". A tab inside a text stays as it is in the record.
TEST(FakeEngineRecord, KeepsEveryCallInOrderWithItsArgumentTexts) {
    fake_engine::reset();
    orbine_SetLogSeverity(7);
    orbine_SetLoggerCallback([](int, const char*) {});
    EXPECT_STREQ(orbine_GetVersion(), "fake-1.0");
    EXPECT_EQ(orbine_GetSampleRate(), 48000);
    const ParameterSetHandle set = orbine_NewParameters();
    orbine_SetParameter(set, "JSON_PORT", "4000");
    orbine_SetParameter(set, "EMPTY", nullptr);
    const ProcessHandle process = orbine_InitProcess3("/var/lib/x y", set, 128);
    orbine_SetMetadata(process, "name", "pw host\tA");
    EXPECT_EQ(orbine_Webserver(8080, 0, process), 7);
    EXPECT_EQ(orbine_Webserver_Status(7), 3);
    EXPECT_EQ(orbine_Webserver_Stop(7, 1000), 0);
    orbine_ExitProcess(process);
    orbine_FreeParameters(set);
    orbine_Webserver_tcp2(4294967295u, 443, "10.0.0.2", 4000, nullptr);
    orbine_SetLoggerCallback(nullptr);

    const std::vector<std::pair<std::string, Args>> expected{
        {"orbine_SetLogSeverity", {"7"}},
        {"orbine_SetLoggerCallback", {"callback"}},
        {"orbine_GetVersion", {}},
        {"orbine_GetSampleRate", {}},
        {"orbine_NewParameters", {}},
        {"orbine_SetParameter", {"S1", "JSON_PORT", "4000"}},
        {"orbine_SetParameter", {"S1", "EMPTY", "(null)"}},
        {"orbine_InitProcess3", {"/var/lib/x y", "S1", "128"}},
        {"orbine_SetMetadata", {"P1", "name", "pw host\tA"}},
        {"orbine_Webserver", {"8080", "0", "P1"}},
        {"orbine_Webserver_Status", {"7"}},
        {"orbine_Webserver_Stop", {"7", "1000"}},
        {"orbine_ExitProcess", {"P1"}},
        {"orbine_FreeParameters", {"S1"}},
        {"orbine_Webserver_tcp2", {"4294967295", "443", "10.0.0.2", "4000", "(null)"}},
        {"orbine_SetLoggerCallback", {"(null)"}},
    };
    EXPECT_EQ(names_and_args(), expected);
    // Each recorded call also notes the thread it came from; here it must be the test's own.
    EXPECT_EQ(fake_engine::calls().front().thread, std::this_thread::get_id());
}

// The audio-thread calls leave the call sequence untouched, while process_call_count still counts
// the processing call once.
TEST(FakeEngineRecord, AudioThreadCallsStayOutOfTheRecord) {
    fake_engine::reset();
    const ProcessHandle process = orbine_InitProcess3("/s", orbine_NewParameters(), 4);
    // Four samples fit the 4-frame chunk given to InitProcess3, and both channels share the same
    // in and out arrays.
    float in[4]{}, out[4]{};
    const float* ins[2]{in, in};
    float* outs[2]{out, out};
    EXPECT_EQ(orbine_GetProcessChunkFrames(process), 4u);
    orbine_ProcessAudio_Planar(process, ins, outs);
    EXPECT_EQ(fake_engine::call_sequence(), "orbine_NewParameters orbine_InitProcess3");
    EXPECT_EQ(fake_engine::process_call_count(), 1u);
}

// Only objects actually created take a number. The failed NewParameters and InitProcess3 calls
// take none, so second is S2 and p1 is P1.
TEST(FakeEngineRecord, HandleIdsCountCreatedObjectsSinceReset) {
    fake_engine::reset();
    const ParameterSetHandle first = orbine_NewParameters();
    fake_engine::script().new_parameters_fails = true;
    EXPECT_EQ(orbine_NewParameters(), nullptr);
    fake_engine::script().new_parameters_fails = false;
    const ParameterSetHandle second = orbine_NewParameters();
    const ProcessHandle p1 = orbine_InitProcess3("/s", second, 64);
    fake_engine::script().init_process_fails = true;
    EXPECT_EQ(orbine_InitProcess3("/s", first, 64), nullptr);

    EXPECT_EQ(fake_engine::handle_text(first), "S1");
    EXPECT_EQ(fake_engine::handle_text(second), "S2");
    EXPECT_EQ(fake_engine::handle_text(p1), "P1");
    // A null handle reads "(null)", while a pointer the engine never handed out reads "(unknown)".
    EXPECT_EQ(fake_engine::handle_text(ProcessHandle{}), "(null)");
    int not_a_handle = 0;
    EXPECT_EQ(fake_engine::handle_text(reinterpret_cast<ProcessHandle>(&not_a_handle)),
              "(unknown)");

    // reset forgets earlier handles and restarts numbering and the record, so p1 becomes unknown
    // and the next set is S1 again.
    fake_engine::reset();
    EXPECT_EQ(fake_engine::handle_text(p1), "(unknown)");
    EXPECT_EQ(fake_engine::handle_text(orbine_NewParameters()), "S1");
    EXPECT_EQ(fake_engine::call_sequence(), "orbine_NewParameters");
}

TEST(FakeEngineRecord, AnswersFromTheScript) {
    fake_engine::Script script;
    script.version = "9.9";
    script.sample_rate = 44100;
    script.chunk_size = 32;
    script.channel_count = 1;
    script.input_count = 0;
    script.output_count = 2;
    script.chunk_sizes = {48, 96};
    script.web_server_handle = -1;
    script.web_server_status = 1;
    script.web_server_stop_result = -5;
    // reset(script) installs the scripted answers before any call, replacing every default shown
    // in the first test.
    fake_engine::reset(script);

    EXPECT_STREQ(orbine_GetVersion(), "9.9");
    EXPECT_EQ(orbine_GetSampleRate(), 44100);
    EXPECT_EQ(orbine_GetChunkSizeInFrames(), 32);
    EXPECT_EQ(orbine_GetChannelCount(), 1);
    EXPECT_EQ(orbine_GetAudioInputCount(), 0);
    EXPECT_EQ(orbine_GetAudioOutputCount(), 2);
    const orbine_ChunkFrames* list = orbine_GetPossibleChunkSizeInFrames();
    // Three entries are read: the two scripted sizes, then the 0 that ends the list.
    EXPECT_EQ(std::vector<orbine_ChunkFrames>(list, list + 3),
              (std::vector<orbine_ChunkFrames>{48, 96, 0}));
    EXPECT_EQ(orbine_Webserver_tcp2(80, 0, "h", 1, nullptr), -1);
    EXPECT_EQ(orbine_Webserver_Status(-1), 1);
    EXPECT_EQ(orbine_Webserver_Stop(-1, 5000), -5);
    EXPECT_EQ(fake_engine::calls().back().args, (Args{"-1", "5000"}));

    // A list handed out earlier stays valid while the script is unchanged.
    EXPECT_EQ(orbine_GetPossibleChunkSizeInFrames(), list);
    // Once the list is emptied, the engine hands out a list holding only the terminating 0.
    fake_engine::script().chunk_sizes.clear();
    EXPECT_EQ(orbine_GetPossibleChunkSizeInFrames()[0], 0u);
}

// Written by the callback, which captures nothing, and read by the test after the writing thread
// has joined.
std::thread::id callback_thread;
int callback_level = 0;
std::string callback_text;

TEST(FakeEngineRecord, EmitLogCallsTheInstalledCallbackOnTheCallingThread) {
    fake_engine::reset();
    fake_engine::emit_log(4, "nobody listens");  // no callback yet: nothing happens

    orbine_SetLoggerCallback([](int level, const char* text) {
        callback_thread = std::this_thread::get_id();
        callback_level = level;
        callback_text = text ? text : "(null)";
    });
    // emit_log runs on a separate thread, and the callback must report that thread's id, not the
    // test's.
    std::thread engine_thread([] { fake_engine::emit_log(6, "from the engine"); });
    const std::thread::id engine_id = engine_thread.get_id();
    engine_thread.join();
    EXPECT_EQ(callback_thread, engine_id);
    EXPECT_EQ(callback_level, 6);
    EXPECT_EQ(callback_text, "from the engine");

    // A null text reaches the callback as null, which it stores as "(null)".
    fake_engine::emit_log(5, nullptr);
    EXPECT_EQ(callback_text, "(null)");
}

// Four threads each make 300 calls while the log goes to a file. Every line must parse as a whole
// call, each thread's indexes must arrive in order, and the total must be 1200.
TEST(FakeEngineRecord, CallLogFileGetsWholeLinesFromConcurrentCalls) {
    test_support::TempDir dir;
    const auto path = dir.path() / "calls.log";
    fake_engine::reset();
    ASSERT_TRUE(fake_engine::log_calls_to_file(path.string()));
    const ParameterSetHandle set = orbine_NewParameters();

    constexpr int threads = 4;
    constexpr int calls_per_thread = 300;
    std::vector<std::thread> callers;
    for (int t = 0; t < threads; ++t) {
        callers.emplace_back([set, t] {
            for (int i = 0; i < calls_per_thread; ++i) {
                const std::string key = "key" + std::to_string(t) + "-" + std::to_string(i);
                orbine_SetParameter(set, key.c_str(), "a\tb\\c\nd");
            }
        });
    }
    for (auto& caller : callers) caller.join();
    // An empty path closes the log file, so later calls no longer reach it.
    ASSERT_TRUE(fake_engine::log_calls_to_file(""));
    orbine_SetLogSeverity(4);  // after the log is closed: not in the file

    std::istringstream file(test_support::read_file(path));
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, "orbine_NewParameters");
    std::vector<int> next_index(threads, 0);
    int lines = 0;
    while (std::getline(file, line)) {
        int t = -1, i = -1;
        char rest[64] = {};
        ASSERT_EQ(
            std::sscanf(line.c_str(), "orbine_SetParameter\tS1\tkey%d-%d\t%63[^\n]", &t, &i, rest),
            3)
            << line;
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        // Lines of different threads may interleave, so order is checked per thread only.
        EXPECT_EQ(i, next_index[t]++) << "calls of one thread keep their order";
        EXPECT_STREQ(rest, "a\\tb\\\\c\\nd");
        ++lines;
    }
    EXPECT_EQ(lines, threads * calls_per_thread);
}

}  // namespace
