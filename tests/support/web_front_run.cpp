#include "web_front_run.h"

#include <fstream>
#include <string>

#include "fake_engine_call_log.h"
#include "poll_until.h"
#include "signal_actions.h"

namespace web_front_test {

using namespace std::chrono_literals;

namespace {

#ifdef __SANITIZE_THREAD__
// ThreadSanitizer's runtime now and then loses an asynchronous signal: its handler never runs
// (about one run in 400 here, never in the plain build; a second signal is then handled). The
// stop handler puts the default action back before anything else, so while the program still
// catches the signal seconds later, the handler has not run, and the signal goes once more. A
// handler that ran, and a program that hangs after it, are not helped.
void resend_if_lost(test_support::ChildProcess& child, int signal_number) {
    const bool handled = test_support::poll_until(
        [&] { return !child.running() || !test_support::catches(child.pid(), signal_number); }, 5s,
        50ms);
    if (!handled) child.send_signal(signal_number);
}
#endif

}  // namespace

std::string call(std::initializer_list<std::string> parts) {
    std::string line;
    for (const std::string& part : parts) {
        if (!line.empty()) line += '\t';
        line += part;
    }
    return line;
}

std::vector<std::string> web_front_command(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORBINE_BINARY_DIR "/web-front/web-front"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

FakeEngineRun::FakeEngineRun(const std::string& script) {
    std::ofstream(dir_.path() / "script") << script;
}

test_support::EnvChanges FakeEngineRun::env(const test_support::EnvChanges& changes) const {
    test_support::EnvChanges env{
        {"LD_LIBRARY_PATH", ORBINE_BINARY_DIR "/fake_engine_lib"},
        {"ORBINE_FAKE_SCRIPT", (dir_.path() / "script").string()},
        {"ORBINE_FAKE_LOG", (dir_.path() / "calls").string()},
        {"HTTP_PORT", std::nullopt},
        {"HTTPS_PORT", std::nullopt},
        {"PROC_PORT", std::nullopt},
        {"PROC_IP", std::nullopt},
        {"PROC_VERB", std::nullopt},
        {"LD_PRELOAD", std::nullopt},
    };
    for (const auto& [name, value] : changes) env[name] = value;
    return env;
}

test_support::ProcessResult FakeEngineRun::run(const std::vector<std::string>& args,
                                               const test_support::EnvChanges& changes) const {
    return test_support::run_process(web_front_command(args), env(changes));
}

test_support::ProcessResult FakeEngineRun::serve_and_stop(
    const std::vector<std::string>& args, const test_support::EnvChanges& changes,
    int signal_number, const test_support::ChildStreams& streams) const {
    test_support::ChildProcess child(web_front_command(args), env(changes), streams);
    test_support::poll_until(
        [&] { return !child.running() || has_call("orbine_Webserver_Status"); }, 30s, 20ms);
    return stop_web_front(child, signal_number);
}

test_support::ProcessResult stop_web_front(test_support::ChildProcess& child, int signal_number) {
    if (child.running()) {
        child.send_signal(signal_number);
#ifdef __SANITIZE_THREAD__
        resend_if_lost(child, signal_number);
#endif
    }
    if (auto result = child.wait_for_exit(30s)) return *result;
    return {};
}

CallLog FakeEngineRun::calls() const { return test_support::call_log_lines(dir_.path() / "calls"); }

bool FakeEngineRun::has_call(const std::string& name) const {
    for (const std::string& line : calls()) {
        if (line == name || line.starts_with(name + '\t')) return true;
    }
    return false;
}

CallLog serving_calls(const std::vector<std::string>& tcp2_args,
                      const std::vector<std::pair<std::string, std::string>>& params) {
    CallLog calls{"orbine_NewParameters"};
    for (const auto& [key, value] : params)
        calls.push_back(call({"orbine_SetParameter", "S1", key, value}));
    std::string tcp2 = "orbine_Webserver_tcp2";
    for (const std::string& arg : tcp2_args) tcp2 += '\t' + arg;
    calls.push_back(tcp2 + "\tS1");
    calls.push_back(call({"orbine_FreeParameters", "S1"}));
    calls.push_back(call({"orbine_Webserver_Status", "7"}));
    calls.push_back(call({"orbine_Webserver_Stop", "7", "5000"}));
    return calls;
}

}  // namespace web_front_test
