// pw-host's data thread on a real graph: real-time scheduling where the system permits it, and
// normal scheduling, without a word, where it refuses.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pw_host_fixture.h"

namespace pw_host_test {
namespace {

using test_support::PipeWireTestClient;

// One thread of a process as /proc shows it.
struct ThreadState {
    std::string tid;
    int policy = -1;  // SCHED_OTHER, SCHED_FIFO, ...
    int rt_priority = -1;
    std::uint64_t wake_ups = 0;  // voluntary context switches so far
};

// The scheduling class as `ps -o cls` shows it.
std::string class_name(int policy) {
    switch (policy) {
        case SCHED_OTHER:
            return "TS";
        case SCHED_FIFO:
            return "FF";
        case SCHED_RR:
            return "RR";
        case SCHED_BATCH:
            return "B";
        case SCHED_IDLE:
            return "IDL";
        default:
            return "?";
    }
}

std::vector<ThreadState> threads_of(pid_t pid) {
    std::vector<ThreadState> threads;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        ThreadState thread;
        thread.tid = task.path().filename().string();
        // Fields from the third on follow the name in parentheses: rt_priority is the 40th,
        // policy the 41st.
        const std::string stat = test_support::read_file(task.path() / "stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int number = 3; fields >> field && number <= 41; ++number) {
            if (number == 40) thread.rt_priority = std::stoi(field);
            if (number == 41) thread.policy = std::stoi(field);
        }
        const std::string status = test_support::read_file(task.path() / "status");
        const std::string key = "voluntary_ctxt_switches:";
        const std::size_t at = status.find(key);
        if (at != std::string::npos) {
            thread.wake_ups = std::stoull(status.substr(at + key.size()));
        }
        threads.push_back(thread);
    }
    return threads;
}

// Whether this process holds CAP_SYS_NICE, which lets it choose any scheduling class.
bool may_set_any_class() {
    const std::string status = test_support::read_file("/proc/self/status");
    const std::string key = "CapEff:";
    const std::size_t at = status.find(key);
    constexpr int cap_sys_nice = 23;
    return at != std::string::npos &&
           (std::stoull(status.substr(at + key.size()), nullptr, 16) >> cap_sys_nice & 1) != 0;
}

// The class and priority that PipeWire's real-time module asks for its data thread; where a
// real-time limit below it is set, the limit, the most a thread without CAP_SYS_NICE can get.
constexpr int module_rt_priority = 88;

int priority_asked() {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur > 0 && limit.rlim_cur < module_rt_priority) {
        return static_cast<int>(limit.rlim_cur);
    }
    return module_rt_priority;
}

// Empty when a thread of this process (whose rights and limits pw-host, started from here,
// inherits) gets that class and priority; else why the system refuses it. Rights alone do not
// tell: in a user namespace root holds CAP_SYS_NICE, yet the kernel refuses SCHED_FIFO.
std::string realtime_refusal() {
    std::string refusal;
    std::thread probe([&refusal] {
        sched_param param{};
        param.sched_priority = priority_asked();
        if (sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) != 0) {
            refusal = "SCHED_FIFO at priority " + std::to_string(param.sched_priority) +
                      " refused: " + std::strerror(errno);
        }
    });
    probe.join();
    return refusal;
}

class RealtimeTest : public PwHostTest {
protected:
    // pw-host on a graph of 256-frame cycles, with audio going through it.
    void start_processing(std::vector<std::string> launcher = {},
                          test_support::EnvChanges env = {}) {
        ASSERT_TRUE(daemon.set_setting("clock.force-quantum", "256"));
        start_host({}, env, launcher);
        ASSERT_TRUE(wait_for_node()) << host_log();
        player = std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-player", 2, 0);
        recorder =
            std::make_unique<PipeWireTestClient>(daemon.socket(), "orbine-test-recorder", 0, 2);
        ASSERT_TRUE(link_through(*player, *recorder)) << host_log();
        ASSERT_TRUE(wait_for_log("Process frames = 256")) << host_log();
    }

    // The threads of pw-host, and among them the data thread: the one that wakes once per cycle,
    // some 190 times a second, where the others sleep.
    void find_data_thread() {
        const std::vector<ThreadState> before = threads_of(host->pid());
        std::this_thread::sleep_for(1s);
        threads = threads_of(host->pid());
        std::uint64_t most = 0;
        for (const ThreadState& thread : threads) {
            const auto earlier = std::find_if(before.begin(), before.end(),
                                              [&](const auto& t) { return t.tid == thread.tid; });
            const std::uint64_t wake_ups =
                thread.wake_ups - (earlier == before.end() ? 0 : earlier->wake_ups);
            if (wake_ups > most) {
                most = wake_ups;
                data_thread = thread;
            }
        }
        EXPECT_GE(most, 50u) << "no thread of pw-host wakes once per cycle";
    }

    // Every thread but the data thread, and the data thread too when `data_thread_too`, runs
    // time-shared.
    void expect_time_shared(bool data_thread_too) const {
        for (const ThreadState& thread : threads) {
            if (thread.tid != data_thread.tid || data_thread_too) {
                EXPECT_EQ(class_name(thread.policy), "TS") << "thread " << thread.tid;
            }
        }
    }

    std::unique_ptr<PipeWireTestClient> player;
    std::unique_ptr<PipeWireTestClient> recorder;
    std::vector<ThreadState> threads;
    ThreadState data_thread;
};

// Where the system grants it (e.g. root with CAP_SYS_NICE outside a user namespace), PipeWire's
// real-time client set-up makes the data thread FF. The engine's threads, started on the data
// thread, do not inherit its class.
TEST_F(RealtimeTest, DataThreadRunsRealTimeWherePermitted) {
    if (const std::string refusal = realtime_refusal(); !refusal.empty()) {
        GTEST_SKIP() << refusal;
    }
    start_processing();
    find_data_thread();
    const std::string cls = class_name(data_thread.policy);
    std::cout << "pw-host data thread " << data_thread.tid << ": class " << cls << ", rtprio "
              << data_thread.rt_priority << "\n";
    EXPECT_TRUE(cls == "FF" || cls == "RR") << cls;
    EXPECT_GT(data_thread.rt_priority, 0);
    expect_time_shared(false);
    EXPECT_TRUE(host->running());
}

// No real-time limit, no CAP_SYS_NICE (when there is one to drop) and no RTKit to ask: the data
// thread stays time-shared, the audio goes on and nothing is logged about it.
TEST_F(RealtimeTest, DataThreadStaysTimeSharedQuietlyWhereRefused) {
    std::vector<std::string> launcher{"/usr/bin/prlimit", "--rtprio=0"};
    if (may_set_any_class()) {  // then also CAP_SETPCAP, to drop it: root
        launcher.insert(launcher.end(), {"/usr/bin/setpriv", "--bounding-set", "-sys_nice"});
    }
    const std::string no_bus = "unix:path=" + (state_dir.path() / "no-system-bus").string();
    start_processing(launcher, {{"DBUS_SYSTEM_BUS_ADDRESS", no_bus}});
    find_data_thread();
    std::cout << "pw-host data thread " << data_thread.tid << ": class "
              << class_name(data_thread.policy) << "\n";
    expect_time_shared(true);

    recorder->start_recording();
    ASSERT_TRUE(recorder->wait_recorded(48000 / 4, 30s));
    EXPECT_GT(check_signal(recorder->recording(), last_chunk()).checked, 0u) << "no signal";
    const std::string log = host_log();
    for (const char* noise : {"[W]", "[E]", "WARN", "ERROR"}) {
        EXPECT_EQ(log.find(noise), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace pw_host_test
