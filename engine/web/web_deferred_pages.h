// Pages served off a port's polling thread: their connection is suspended while a worker serves
// the page, and resumed once its answer is ready, so that other requests on the port are
// answered meanwhile.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "web/web_message.h"
#include "web/web_page_workers.h"

struct MHD_Connection;

namespace orbine_engine {

// The answer a worker makes for one suspended request.
class PendingAnswer {
public:
    void set(WebResponse answer);
    // The answer once it is ready; taken once.
    std::optional<WebResponse> take();

private:
    std::mutex mutex_;
    std::optional<WebResponse> answer_;
};

class DeferredPages {
public:
    // Enough to serve a few browsers at once; each thread waits at most for one instance's
    // answer. Past MAX_WAITING waiting requests, a request is answered 503 at once, so that no
    // client makes threads or memory grow.
    static constexpr std::size_t MAX_WORKERS = 4;
    static constexpr std::size_t MAX_WAITING = 32;

    DeferredPages();

    // On the polling thread, in the request handler once the request has arrived: suspends the
    // connection and has `page` run on a worker; the connection is resumed with its answer in
    // the result (503 when no worker takes it), and the request handler is called again to send
    // it.
    std::shared_ptr<PendingAnswer> serve(MHD_Connection* connection,
                                         std::function<WebResponse()> page);
    // Answers the waiting requests 503, waits for those being served, and resumes every
    // suspended connection: afterwards the server library may stop, and nothing touches its
    // connections any more.
    void stop();

private:
    PageWorkers workers_;
};

}  // namespace orbine_engine
