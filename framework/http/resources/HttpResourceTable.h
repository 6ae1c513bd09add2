#pragma once
// Every web resource in registration order, which decides who answers a path several match.
// Filled before the server starts; the dispatch reads it on every connection thread.
#include <functional>
#include <shared_mutex>
#include <vector>

namespace zkf {

class ZKFhttpresource;

class HttpResourceTable {
public:
    void Register(ZKFhttpresource* resource);
    void Unregister(ZKFhttpresource* resource);
    int Count() const;
    // Visits the resources in order until visit returns true; true when one did.
    bool VisitUntil(const std::function<bool(ZKFhttpresource&)>& visit) const;

private:
    // Taken shared by the dispatch; only resources made or destroyed while a server runs (tests)
    // need it exclusive.
    mutable std::shared_mutex mutex_;
    std::vector<ZKFhttpresource*> resources_;
};

HttpResourceTable& TheHttpResourceTable();

}  // namespace zkf
