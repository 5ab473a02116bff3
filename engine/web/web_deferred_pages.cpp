#include "web/web_deferred_pages.h"

#include <microhttpd.h>

#include <utility>

namespace orbine_engine {

namespace {

// The workers are all busy, or the port is stopping.
WebResponse busy() { return WebResponse{503, {}, {}, {}, "1"}; }

}  // namespace

void PendingAnswer::set(WebResponse answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

std::optional<WebResponse> PendingAnswer::take() {
    std::lock_guard lock(mutex_);
    return std::exchange(answer_, std::nullopt);
}

DeferredPages::DeferredPages() : workers_(MAX_WORKERS, MAX_WAITING) {}

std::shared_ptr<PendingAnswer> DeferredPages::serve(MHD_Connection* connection,
                                                    std::function<WebResponse()> page) {
    auto pending = std::make_shared<PendingAnswer>();
    auto finish = [connection, pending](WebResponse answer) {
        pending->set(std::move(answer));
        MHD_resume_connection(connection);
    };
    auto run = [finish, page = std::move(page)] {
        WebResponse answer;
        try {
            answer = page();
        } catch (...) {
            // A failing page answers 500 without telling why.
            answer = WebResponse{500, {}, {}, {}, {}};
        }
        finish(std::move(answer));
    };
    PageWorkers::Task task{std::move(run), [finish] { finish(busy()); }};
    // Suspended before a worker can resume it. The connection stays open while suspended: only
    // the library's stop could close it, and that comes after stop() here.
    MHD_suspend_connection(connection);
    bool posted = false;
    try {
        posted = workers_.try_post(std::move(task));
    } catch (...) {
        // Not taken: answered like a full queue.
    }
    if (!posted) finish(busy());
    return pending;
}

void DeferredPages::stop() { workers_.stop(); }

}  // namespace orbine_engine
