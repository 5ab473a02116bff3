// Runs the built web-front against the shared fake engine, each run with its own script, call log
// and environment.
#pragma once

#include <chrono>
#include <csignal>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace web_front_test {

// The built web-front followed by `args`.
std::vector<std::string> web_front_command(const std::vector<std::string>& args);

// The engine's call log: one "name<TAB>arg<TAB>..." line per call, in call order.
using CallLog = std::vector<std::string>;

// {"orbine_Webserver_Stop", "7", "5000"} as the call log shows it.
std::string call(std::initializer_list<std::string> parts);

class FakeEngineRun {
public:
    // `script`: the fake engine's "key=value" lines.
    explicit FakeEngineRun(const std::string& script = "");

    // The fake engine with its script and log, and none of web-front's variables unless
    // `changes` sets them.
    test_support::EnvChanges env(const test_support::EnvChanges& changes = {}) const;
    // Runs to the end (help, version, errors).
    test_support::ProcessResult run(const std::vector<std::string>& args,
                                    const test_support::EnvChanges& changes = {}) const;
    // Starts web-front, waits until it serves (its status query is in the log), sends
    // `signal_number` and waits for the end. A run that ends by itself is not signalled.
    test_support::ProcessResult serve_and_stop(
        const std::vector<std::string>& args, const test_support::EnvChanges& changes = {},
        int signal_number = SIGTERM, const test_support::ChildStreams& streams = {}) const;

    CallLog calls() const;
    bool has_call(const std::string& name) const;

private:
    test_support::TempDir dir_;
};

// Sends `signal_number` to a web-front that still runs and waits for its end (30 s at most).
test_support::ProcessResult stop_web_front(test_support::ChildProcess& child, int signal_number);

// The calls of a start with the given arguments of orbine_Webserver_tcp2 (http, https, address,
// port), the parameter pairs set on S1 before, and the handle 7 queried and stopped.
CallLog serving_calls(const std::vector<std::string>& tcp2_args,
                      const std::vector<std::pair<std::string, std::string>>& params = {});

}  // namespace web_front_test
