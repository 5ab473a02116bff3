// One running instance of the processing engine: parameter set, process, update thread, web
// server, and the one teardown order every host and every failure path uses.
#pragma once

#include <cstdint>
#include <thread>

#include "engine_api.h"
#include "instance_settings.h"

// Always held through a shared pointer; whoever drops the last reference runs the teardown on its
// own thread. There is no lock: the owner makes sure that stop, the destructor and the audio
// callback's use of `process` never overlap.
class ProcessInstance {
public:
    // Takes a parameter set from the engine; throws std::bad_alloc when the engine gives none
    // (no other engine call is made then).
    ProcessInstance();
    ProcessInstance(const ProcessInstance&) = delete;
    ProcessInstance& operator=(const ProcessInstance&) = delete;
    // stop(), then the parameter set is freed; metadata still pending never reaches the engine.
    virtual ~ProcessInstance();

    // Web server (1000 ms), update thread (stopped, then joined), engine process, in that order.
    // Does nothing once `process` is null, so it is safe to repeat. Blocks for the web server's
    // stop and the join. Never call it on the instance's own update thread.
    void stop();
    // Runs update_thread_main on a new thread; `process` must be set and no thread started yet.
    void start_update_thread(std::uint16_t json_port);

    ParameterSetHandle parameter_set = nullptr;
    ProcessHandle process = nullptr;
    std::thread update_thread;
    KeyValueList pending_metadata;
    WebServerHandle web_server = -1;

protected:
    // Run on the update thread: begin before orbine_StartUpdateThread, end after it returned.
    virtual void on_update_thread_begin() {}
    virtual void on_update_thread_end() {}

private:
    // Holds a plain pointer: the instance outlives the thread only because stop() joins it.
    static void update_thread_main(ProcessInstance* instance, std::uint16_t json_port);
};
