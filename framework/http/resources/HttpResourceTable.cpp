/*
 * Keeps resource pointers in a vector under a shared mutex: registration appends, unregistration
 * removes the pointer, and readers count or walk the pointers in order under the shared lock.
 */
#include "framework/http/resources/HttpResourceTable.h"

#include <algorithm>
#include <mutex>

namespace zkf {

void HttpResourceTable::Register(ZKFhttpresource* resource) {
    std::unique_lock lock(mutex_);
    resources_.push_back(resource);
}

void HttpResourceTable::Unregister(ZKFhttpresource* resource) {
    std::unique_lock lock(mutex_);
    resources_.erase(std::remove(resources_.begin(), resources_.end(), resource), resources_.end());
}

int HttpResourceTable::Count() const {
    std::shared_lock lock(mutex_);
    return static_cast<int>(resources_.size());
}

// The shared lock is held while visit runs, so visit must not register or unregister a resource on
// this thread.
bool HttpResourceTable::VisitUntil(const std::function<bool(ZKFhttpresource&)>& visit) const {
    std::shared_lock lock(mutex_);
    for (ZKFhttpresource* resource : resources_)
        if (visit(*resource)) return true;
    return false;
}

HttpResourceTable& TheHttpResourceTable() {
    // The table is never destroyed, so resources destroyed late can still unregister.
    static HttpResourceTable* table = new HttpResourceTable;  // resources leave it at exit
    return *table;
}

}  // namespace zkf
