/*
 * Renders the fake engine's call record as text for the instance tests, keeping only calls made on
 * the calling thread or only those made on others. Rendering starts at a given index, so a test
 * can take call_count as a mark and then compare just the calls made after it.
 */
#include "engine_calls.h"

#include <thread>

#include "fake_engine.h"

namespace instance_test {
namespace {

std::string calls_text(std::size_t from, bool on_this_thread) {
    const std::string prefix = "orbine_";
    const std::vector<fake_engine::Call> calls = fake_engine::calls();
    std::string text;
    for (std::size_t i = from; i < calls.size(); ++i) {
        const fake_engine::Call& call = calls[i];
        // A call is kept only when whether it ran on this thread matches on_this_thread.
        if ((call.thread == std::this_thread::get_id()) != on_this_thread) continue;
        if (!text.empty()) text += " | ";
        // The prefix is cut only from names that start with it, and other names are kept whole.
        text += call.name.starts_with(prefix) ? call.name.substr(prefix.size()) : call.name;
        for (const std::string& arg : call.args) text += " " + arg;
    }
    return text;
}

}  // namespace

std::string calls_here(std::size_t from) { return calls_text(from, true); }
std::string calls_elsewhere(std::size_t from) { return calls_text(from, false); }
std::size_t call_count() { return fake_engine::calls().size(); }

}  // namespace instance_test
