#include <mutex>

#include "api/process.h"
#include "json/json_protocol.h"
#include "web/config_backend.h"

namespace orbine_engine {

namespace {

// A web server's view of a process in this process: the protocol answered directly, with one
// change cursor for the web server as a whole.
class LocalBackend : public ConfigBackend {
public:
    explicit LocalBackend(std::shared_ptr<orbine_process> process) : process_(std::move(process)) {}

    std::optional<std::string> request(const std::string& line) override {
        if (process_ == nullptr) return std::nullopt;
        std::lock_guard lock(mutex_);
        return answer_request(process_->config, line, cursor_);
    }

private:
    const std::shared_ptr<orbine_process> process_;
    std::mutex mutex_;  // guards the cursor only; the configuration has its own lock
    ChangeCursor cursor_;
};

}  // namespace

std::shared_ptr<ConfigBackend> make_local_backend(ProcessHandle process) {
    return std::make_shared<LocalBackend>(process == nullptr ? nullptr
                                                             : process->shared_from_this());
}

}  // namespace orbine_engine
