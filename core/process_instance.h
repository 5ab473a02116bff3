// One running instance of the processing engine and its ordered teardown.
#pragma once

#include <cstdint>
#include <thread>

#include "engine_api.h"
#include "instance_settings.h"

class ProcessInstance {
public:
    // Throws std::bad_alloc when the engine gives no parameter set.
    ProcessInstance();
    ProcessInstance(const ProcessInstance&) = delete;
    ProcessInstance& operator=(const ProcessInstance&) = delete;
    virtual ~ProcessInstance();

    // Web server, update thread (stopped and joined), engine process; safe to repeat.
    // Never call it on the instance's own update thread.
    void stop();
    // Starts update_thread_main on a new thread.
    void start_update_thread(std::uint16_t json_port);

    ParameterSetHandle parameter_set = nullptr;
    ProcessHandle process = nullptr;
    std::thread update_thread;
    KeyValueList pending_metadata;
    WebServerHandle web_server = -1;

protected:
    // Run on the update thread around orbine_StartUpdateThread.
    virtual void on_update_thread_begin() {}
    virtual void on_update_thread_end() {}

private:
    static void update_thread_main(ProcessInstance* instance, std::uint16_t json_port);
};
