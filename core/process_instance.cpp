/*
 * Holds one engine instance's handles and releases them in a fixed order: the web server stops
 * first, then the update thread is told to stop and is joined, and only then is the engine process
 * exited and cleared. The update thread runs the engine's update loop between two overridable
 * hooks.
 */
#include "process_instance.h"

#include <new>

namespace {
constexpr int web_server_stop_timeout_ms = 1000;
}

ProcessInstance::ProcessInstance() {
    parameter_set = orbine_NewParameters();
    if (parameter_set == nullptr) throw std::bad_alloc();
}

ProcessInstance::~ProcessInstance() {
    stop();
    if (parameter_set != nullptr) orbine_FreeParameters(parameter_set);
}

void ProcessInstance::stop() {
    if (process == nullptr) return;
    if (web_server != -1) {
        orbine_Webserver_Stop(web_server, web_server_stop_timeout_ms);
        web_server = -1;
    }
    // A thread that was never started is not joinable, so the engine's stop call is skipped then.
    if (update_thread.joinable()) {
        orbine_StopUpdateThread(process);
        update_thread.join();
    }
    orbine_ExitProcess(process);
    process = nullptr;
}

void ProcessInstance::start_update_thread(std::uint16_t json_port) {
    update_thread = std::thread(update_thread_main, this, json_port);
}

void ProcessInstance::update_thread_main(ProcessInstance* instance, std::uint16_t json_port) {
    instance->on_update_thread_begin();
    // `process` is read once, with no lock: it is set before the thread starts and cleared only
    // after the join.
    orbine_StartUpdateThread(instance->process, json_port);
    instance->on_update_thread_end();
}
