// ProcessInstance on its own: construction, stop, the destructor and the update thread's hooks.
#include "process_instance.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <thread>

#include "engine_calls.h"
#include "fake_engine.h"
#include "instance_factory.h"

namespace {

using instance_test::call_count;
using instance_test::calls_elsewhere;
using instance_test::calls_here;

class ProcessInstanceTest : public ::testing::Test {
protected:
    // Each test expects the record to start empty and the first parameter set to be S1.
    void SetUp() override { fake_engine::reset(); }
};

TEST_F(ProcessInstanceTest, NoParameterSetIsOutOfMemory) {
    fake_engine::script().new_parameters_fails = true;

    // The constructor asks for a parameter set at once and throws std::bad_alloc when it gets
    // none. No other engine call is made.
    EXPECT_THROW(std::make_shared<ProcessInstance>(), std::bad_alloc);
    EXPECT_EQ(calls_here(), "NewParameters");
}

TEST_F(ProcessInstanceTest, NeverStartedInstanceOnlyFreesItsSet) {
    {
        auto instance = std::make_shared<ProcessInstance>();
        // There is no process, so stop() and destruction send neither this metadata nor any
        // process call.
        instance->pending_metadata = {{"room", "A"}};
        instance->stop();
    }
    EXPECT_EQ(calls_here(), "NewParameters | FreeParameters S1");
}

TEST_F(ProcessInstanceTest, StopTwiceEndsTheEngineSideOnce) {
    InstanceSettings settings;
    settings.http_port = 8080;
    std::shared_ptr<ProcessInstance> instance = make_instance(settings, 64);
    ASSERT_NE(instance, nullptr);

    const std::size_t before_stop = call_count();
    // stop() ends the web server, the update thread and the process but keeps the parameter set.
    // It clears process and web_server and joins the thread.
    instance->stop();
    EXPECT_EQ(calls_here(before_stop),
              "Webserver_Stop 7 1000 | StopUpdateThread P1 | ExitProcess P1");
    EXPECT_EQ(instance->process, nullptr);
    EXPECT_EQ(instance->web_server, -1);
    EXPECT_FALSE(instance->update_thread.joinable());

    const std::size_t after_first_stop = call_count();
    // A second stop() finds nothing running and makes no engine call.
    instance->stop();
    EXPECT_EQ(call_count(), after_first_stop);

    instance.reset();
    // The parameter set is freed only when the last owner drops the instance.
    EXPECT_EQ(calls_here(after_first_stop), "FreeParameters S1");
    // The mark is taken after StartUpdateThread, so this shows none of stop's calls ran on another
    // thread.
    EXPECT_EQ(calls_elsewhere(before_stop), "");
}

// Notes where and when the hooks ran, by the length of the call record at that moment.
class HookRecorder final : public ProcessInstance {
public:
    // The thread each hook ran on and the record length when it ran; they are compared with call
    // indexes below.
    std::thread::id begin_thread;
    std::thread::id end_thread;
    std::size_t calls_at_begin = 0;
    std::size_t calls_at_end = 0;

protected:
    void on_update_thread_begin() override {
        begin_thread = std::this_thread::get_id();
        calls_at_begin = call_count();
    }
    void on_update_thread_end() override {
        end_thread = std::this_thread::get_id();
        calls_at_end = call_count();
    }
};

TEST_F(ProcessInstanceTest, HooksRunOnTheUpdateThreadAroundTheEngineLoop) {
    auto instance = std::make_shared<HookRecorder>();
    // This does by hand what make_instance does: create the process from the instance's set, start
    // the update thread, then wait until it is ready.
    instance->process = orbine_InitProcess3("", instance->parameter_set, 64);
    instance->start_update_thread(5012);
    ASSERT_EQ(orbine_WaitUpdateThreadReady(instance->process, 5000), 0);
    instance->stop();  // its join makes the hooks' notes visible here

    const std::vector<fake_engine::Call> calls = fake_engine::calls();
    std::size_t start = calls.size();
    std::size_t stop = calls.size();
    // These loops find the index of the last StartUpdateThread and StopUpdateThread. calls.size()
    // is left as "not found".
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (calls[i].name == "orbine_StartUpdateThread") start = i;
        if (calls[i].name == "orbine_StopUpdateThread") stop = i;
    }
    ASSERT_LT(start, calls.size());
    ASSERT_LT(stop, calls.size());
    EXPECT_EQ(calls_elsewhere(), "StartUpdateThread P1 5012");
    EXPECT_NE(instance->begin_thread, std::this_thread::get_id());
    EXPECT_EQ(instance->begin_thread, calls[start].thread);
    EXPECT_EQ(instance->end_thread, calls[start].thread);
    // A record length no greater than StartUpdateThread's index means the begin hook ran before
    // that call was recorded. A length above StopUpdateThread's index means the end hook ran after
    // it.
    EXPECT_LE(instance->calls_at_begin, start);  // begin before the engine's loop
    EXPECT_GT(instance->calls_at_end, stop);     // end after the loop returned on stop
}

}  // namespace
