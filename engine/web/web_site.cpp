/*
 * Counts requests that use the backend under one mutex: a Visit admitted before close holds its
 * count until destroyed, and close waits for zero.
 */
#include "web/web_site.h"

namespace orbine_engine {

WebSite::Visit::Visit(WebSite& site) : site_(site) {
    std::lock_guard lock(site_.mutex_);
    admitted_ = !site_.closed_;
    if (admitted_) ++site_.visits_;
}

WebSite::Visit::~Visit() {
    if (!admitted_) return;
    std::lock_guard lock(site_.mutex_);
    if (--site_.visits_ == 0) site_.idle_.notify_all();
}

void WebSite::close() {
    std::unique_lock lock(mutex_);
    closed_ = true;
    idle_.wait(lock, [this] { return visits_ == 0; });
}

}  // namespace orbine_engine
