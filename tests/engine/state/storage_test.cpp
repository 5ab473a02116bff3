// The state and on-air files in the storage directory: saved on a change, loaded by the next
// program, never written when read-only, and a damaged state file kept aside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>

#include "child_process.h"
#include "engine_fixture.h"
#include "net.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::LineClient;
using test_support::read_file;
using namespace std::chrono_literals;

// A one-shot connection per request. The failure strings are not JSON, so a json::parse of them
// throws and is reported as a failure.
std::string ask(std::uint16_t port, const std::string& request) {
    LineClient client;
    if (!client.connect(port) || !client.send_line(request)) return "(no connection)";
    return client.read_line().value_or("(no answer)");
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    // A missing directory yields an empty set, so a run that never created the storage compares
    // equal to {}.
    if (!fs::exists(dir)) return names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // Binary mode writes bytes such as "\xff\xfe" unchanged.
    std::ofstream(path, std::ios::binary) << content;
}

// Only the name of the storage directory's entries, also of FIFOs and dangling links.
bool exists_as_entry(const fs::path& path) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling link or a link to /dev/zero still counts
    // as present. The error_code form avoids throwing on not-found.
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

// One run of the driver program: serves, lets `session` talk to it, then stops it with SIGTERM.
template <class Session>
void run_driver(const fs::path& storage, Session session) {
    const std::uint16_t port = test_support::free_tcp_port();
    // The engine runs in a child process, so signals end a real program and the next run really
    // starts anew.
    test_support::ChildProcess driver(
        engine_test::driver_command({storage.string(), std::to_string(port)}));
    // In this void template a fatal failure returns from run_driver only; the caller goes on.
    ASSERT_TRUE(driver.wait_for_out("ready 0", 10s)) << driver.err();
    session(port);
    driver.send_signal(SIGTERM);
    const auto result = driver.wait_for_exit(10s);
    ASSERT_TRUE(result);
    // After SIGTERM the driver must exit normally with status 0; its stderr is shown otherwise.
    EXPECT_TRUE(result->exited && result->exit_status == 0) << result->err;
}

TEST(EngineStorageTest, AStateSetInOneProgramIsThereInTheNext) {
    test_support::TempDir dir;
    // Neither "new" nor "store" exists yet, so the first save must create the nested directories.
    const fs::path storage = dir.path() / "new" / "store";
    run_driver(storage, [](std::uint16_t port) {
        EXPECT_EQ(ask(port, R"({"set":{"in":{"gain":-12.5}}})"), R"({"ok":true})");
    });
    EXPECT_EQ(json::parse(read_file(storage / "state.json")),
              json::parse(R"({"in":{"gain":-12.5}})"));
    // No metadata is set in this run, so no on-air file is written either.
    EXPECT_EQ(files_in(storage), std::set<std::string>{"state.json"}) << "no temporary file left";

    run_driver(storage, [](std::uint16_t port) {
        // The second run must load the saved gain -12.5.
        EXPECT_EQ(json::parse(ask(port, R"({"get":null})"))["in"]["gain"], -12.5);
    });
}

TEST(EngineStorageTest, ReadOnlyFlagsKeepFilesFromBeingWritten) {
    struct Case {
        engine_test::Parameters parameters;
        std::set<std::string> files;  // what the storage holds afterwards; "-" when no directory
    };
    // The cases are: the defaults write both files; custom names are used as given; STATE_RO=1
    // skips only the state file; STORAGE_RO=1 leaves no directory at all. STATE_RO="yes" writes as
    // usual, so only "1" counts as read-only here.
    const std::vector<Case> cases = {
        {{}, {"state.json", "onair.json"}},
        {{{"STATE_FILENAME", "mine.state"}, {"STATE_ONAIR", "mine.onair"}},
         {"mine.state", "mine.onair"}},
        {{{"STATE_RO", "1"}}, {"onair.json"}},
        {{{"STORAGE_RO", "1"}}, {"-"}},
        {{{"STORAGE_RO", "1"}, {"STATE_RO", "1"}}, {"-"}},
        {{{"STORAGE_RO", "0"}, {"STATE_RO", "yes"}}, {"state.json", "onair.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.parameters));
        test_support::TempDir dir;
        const fs::path storage = dir.path() / "store";
        const std::uint16_t port = test_support::free_tcp_port();
        {
            engine_test::RunningProcess process(storage, port, c.parameters);
            ASSERT_EQ(process.ready(), 0);
            orbine_SetMetadata(process.handle(), "title", "news");
            EXPECT_EQ(ask(port, R"({"set":{"in":{"gain":-3}}})"), R"({"ok":true})");
        }
        const std::set<std::string> expected =
            c.files == std::set<std::string>{"-"} ? std::set<std::string>{} : c.files;
        EXPECT_EQ(fs::exists(storage), c.files != std::set<std::string>{"-"});
        EXPECT_EQ(files_in(storage), expected);
    }
}

TEST(EngineStorageTest, TheOnAirFileHoldsTheMetadata) {
    test_support::TempDir dir;
    ProcessHandle process = engine_test::make_process(dir.path());
    ASSERT_NE(process, nullptr);
    orbine_SetMetadata(process, "title", "news");
    orbine_SetMetadata(process, "quote", "say \"hi\"\n");
    // Read right after SetMetadata, so the file must be written by the time that call returns.
    // Quotes and the newline must round-trip through JSON.
    EXPECT_EQ(json::parse(read_file(dir.path() / "onair.json")),
              json::parse(R"({"title":"news","quote":"say \"hi\"\n"})"));
    orbine_ExitProcess(process);
}

TEST(EngineStorageTest, AReadOnlyStateIsStillLoaded) {
    test_support::TempDir dir;
    write_file(dir.path() / "state.json", R"({"in":{"gain":-9}})");
    const std::uint16_t port = test_support::free_tcp_port();
    engine_test::RunningProcess process(dir.path(), port, {{"STATE_RO", "1"}});
    ASSERT_EQ(process.ready(), 0);
    // STATE_RO still allows loading the saved gain -9.
    EXPECT_EQ(json::parse(ask(port, R"({"get":null})"))["in"]["gain"], -9.0);
}

TEST(EngineStorageTest, AStateFileThatIsNotUsableIsKeptAsideAndTheDefaultsUsed) {
    // The contents are invalid JSON, an empty file, a gain of 99 (over the 24 limit), an unknown
    // key, an array and non-UTF-8 bytes.
    const std::vector<std::string> contents = {
        "{not json", "", R"({"in":{"gain":99}})", R"({"out":1})", "[]", "\xff\xfe",
    };
    for (const std::string& content : contents) {
        SCOPED_TRACE(content);
        test_support::TempDir dir;
        // A state.json.bad already exists, so the damaged file must go to the next free name,
        // state.json.bad.1.
        write_file(dir.path() / "state.json.bad", "kept before");
        write_file(dir.path() / "state.json", content);
        engine_test::LogCapture log;
        const std::uint16_t port = test_support::free_tcp_port();
        engine_test::RunningProcess process(dir.path(), port);
        ASSERT_EQ(process.ready(), 0);

        EXPECT_EQ(json::parse(ask(port, R"({"get":null})"))["in"]["gain"], 0.0);
        EXPECT_EQ(read_file(dir.path() / "state.json.bad"), "kept before") << "never overwritten";
        EXPECT_EQ(read_file(dir.path() / "state.json.bad.1"), content);
        // The damaged file is moved aside, not copied.
        EXPECT_FALSE(fs::exists(dir.path() / "state.json"));
        EXPECT_TRUE(log.wait_for(2, "state.json.bad.1"));

        // The next change is saved as usual.
        EXPECT_EQ(ask(port, R"({"set":{"in":{"gain":-1}}})"), R"({"ok":true})");
        // The save after recovery writes a fresh state.json.
        EXPECT_EQ(json::parse(read_file(dir.path() / "state.json")),
                  json::parse(R"({"in":{"gain":-1}})"));
    }
}

TEST(EngineStorageTest, AReadOnlyStateFileThatIsNotUsableStaysWhereItIs) {
    test_support::TempDir dir;
    write_file(dir.path() / "state.json", "{not json");
    engine_test::LogCapture log;
    ProcessHandle process = engine_test::make_process(dir.path(), {{"STATE_RO", "1"}});
    ASSERT_NE(process, nullptr);
    EXPECT_TRUE(log.wait_for(2, "state.json"));
    // With STATE_RO nothing is moved aside: the damaged file is the only entry.
    EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"state.json"});
    orbine_ExitProcess(process);
}

// What a killed program's saves leave behind is removed at the next start; names that merely look
// alike, and a temporary file another instance is still writing (locked), stay.
TEST(EngineStorageTest, TemporaryFilesOfInterruptedSavesAreRemovedAtStart) {
    test_support::TempDir dir;
    // The stale names are a dot, the state or on-air name, a dot and six letters or digits. The
    // kept ones break that pattern (seven characters, "-" and "_", no leading dot, another base
    // name), except ".state.json.Locked", which fits it and is kept only because it is locked.
    const std::vector<std::string> stale = {".state.json.Ab12Cd", ".state.json.XXXXXX",
                                            ".onair.json.q9W0zz"};
    const std::vector<std::string> kept = {".state.json.toolong", ".state.json.a-b_cd",
                                           "state.json.Ab12Cd", ".other.json.Ab12Cd",
                                           ".state.json.Locked"};
    for (const auto& name : stale) write_file(dir.path() / name, "{\"in\":");
    for (const auto& name : kept) write_file(dir.path() / name, "{\"in\":");
    // flock accepts LOCK_EX on a read-only descriptor. The lock is held until close at the end,
    // across the whole start.
    const int locked = open((dir.path() / ".state.json.Locked").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(locked, LOCK_EX), 0);
    engine_test::LogCapture log;

    ProcessHandle process = engine_test::make_process(dir.path());
    ASSERT_NE(process, nullptr);
    for (const auto& name : stale) {
        EXPECT_FALSE(exists_as_entry(dir.path() / name)) << name;
        // Each removal is logged with the file's full path.
        EXPECT_TRUE(log.contains((dir.path() / name).string())) << name;
    }
    for (const auto& name : kept) EXPECT_TRUE(exists_as_entry(dir.path() / name)) << name;
    orbine_ExitProcess(process);
    close(locked);
}

// Kills at random moments of a burst of sets: the next start finds the last state saved whole
// and no temporary file.
TEST(EngineStorageTest, AKillDuringGainBurstsLeavesAValidStateAndNoTemporaryFile) {
    test_support::TempDir dir;
    // The fixed seed makes the burst lengths the same on every run.
    std::mt19937 random(20261216);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::uint16_t port = test_support::free_tcp_port();
        test_support::ChildProcess driver(
            engine_test::driver_command({dir.path().string(), std::to_string(port)}));
        ASSERT_TRUE(driver.wait_for_out("ready 0", 10s)) << driver.err();
        LineClient client;
        ASSERT_TRUE(client.connect(port));
        // The first set is awaited, so a saved state exists before the burst.
        ASSERT_TRUE(client.send_line(R"({"set":{"in":{"gain":-0.5}}})"));
        ASSERT_TRUE(client.read_line());
        // random() % 60 gives 0..59, so each round sends 5 to 64 sets.
        const int sets = 5 + static_cast<int>(random() % 60);
        for (int i = 0; i < sets; ++i) {
            // Sent without waiting for the answers: the kill falls inside the saves.
            ASSERT_TRUE(
                client.send_line(R"({"set":{"in":{"gain":-)" + std::to_string(i % 60) + "}}}"));
        }
        driver.send_signal(SIGKILL);
        // A SIGKILL leaves no clean exit to check, only that the process ended.
        ASSERT_TRUE(driver.wait_for_exit(10s));
    }
    const std::uint16_t port = test_support::free_tcp_port();
    engine_test::RunningProcess restarted(dir.path(), port);
    ASSERT_EQ(restarted.ready(), 0);
    // Only the two real files may remain after the restart's cleanup.
    for (const auto& name : files_in(dir.path())) {
        EXPECT_TRUE(name == "state.json" || name == "onair.json") << name;
    }
    const json state = json::parse(read_file(dir.path() / "state.json"), nullptr, false);
    ASSERT_TRUE(state.is_object());
    // Whichever set was last saved whole, the loaded gain must equal it.
    const double saved = state["in"]["gain"].get<double>();
    EXPECT_EQ(json::parse(ask(port, R"({"get":null})"))["in"]["gain"], saved);
}

// A FIFO without a writer would hold a blocking open for ever; /dev/zero and an oversized file
// would be read until memory runs out.
TEST(EngineStorageTest, AStateFileThatIsNoSmallRegularFileIsKeptAsideAtOnce) {
    struct Case {
        const char* what;
        void (*make)(const fs::path& path);
        const char* fault;
    };
    const Case cases[] = {
        {"FIFO", [](const fs::path& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "not a regular file"},
        {"link to /dev/zero", [](const fs::path& path) { fs::create_symlink("/dev/zero", path); },
         "not a regular file"},
        {"directory", [](const fs::path& path) { fs::create_directory(path); },
         "not a regular file"},
        {"over 1 MiB",
         [](const fs::path& path) {
             // The spaces keep the content valid JSON, at 18 + 1048576 bytes, so only the size
             // rule can refuse it.
             write_file(path, R"({"in":{"gain":-6}})" + std::string(1024 * 1024, ' '));
         },
         "larger than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        c.make(dir.path() / "state.json");
        const std::uint16_t port = test_support::free_tcp_port();
        test_support::ChildProcess driver(
            engine_test::driver_command({dir.path().string(), std::to_string(port)}));
        ASSERT_TRUE(driver.wait_for_out("ready 0", 10s)) << driver.err();
        // The engine's stderr line must name the path and the reason the file is not usable.
        EXPECT_TRUE(driver.wait_for_err(
            "2 State file " + (dir.path() / "state.json").string() + " is not usable (" + c.fault,
            10s))
            << driver.err();
        // No .bad file existed before, so the entry is moved to state.json.bad itself.
        EXPECT_NE(driver.err().find("state.json.bad, using the defaults"), std::string::npos)
            << driver.err();
        EXPECT_EQ(json::parse(ask(port, R"({"get":null})"))["in"]["gain"], 0.0);
        // The moved entry may be a FIFO, a link or a directory, so only its name is checked.
        EXPECT_TRUE(exists_as_entry(dir.path() / "state.json.bad"));
        EXPECT_EQ(ask(port, R"({"set":{"in":{"gain":-1}}})"), R"({"ok":true})");
        // After recovery a normal set saves a regular state.json again.
        EXPECT_EQ(json::parse(read_file(dir.path() / "state.json")),
                  json::parse(R"({"in":{"gain":-1}})"));
        driver.send_signal(SIGTERM);
        ASSERT_TRUE(driver.wait_for_exit(10s));
    }
}

}  // namespace
