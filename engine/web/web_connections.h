// The connections one web port has open, so that a stop can end them while a page is still at
// work on one of them.
#pragma once

#include <mutex>
#include <set>

namespace orbine_engine {

class OpenConnections {
public:
    void add(int fd);
    // Before the descriptor is closed, so that it is never shut down after reuse.
    void remove(int fd);
    // Shuts down (without closing: the server still owns them) every open connection: the client
    // sees the end at once, and a request being answered loses its answer, which is what a stop
    // means; the page's own work still runs to its end.
    void shut_down_all();

private:
    std::mutex mutex_;
    std::set<int> fds_;
};

}  // namespace orbine_engine
