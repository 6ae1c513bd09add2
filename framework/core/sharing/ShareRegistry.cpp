/*
 * Implements the process-wide share tables: name lookups for shared variables, events and exported
 * parameters, plus listener lists created on demand per event id and per parameter. Every table is
 * guarded by ShareLock(), the same mutex the listener lists take. Any call that then walks a list
 * must therefore release it first. Entries are only overwritten or, for variables, removed.
 * Listener lists are created once and kept for the life of the process.
 */
#include "framework/core/sharing/ShareRegistry.h"

#include "framework/core/parameters/ZKFparm.h"

namespace zkf {

ShareRegistry& ShareRegistry::Instance() {
    // Allocated once and never deleted, so the reference stays valid for the rest of the process.
    static ShareRegistry* registry = new ShareRegistry;
    return *registry;
}

void ShareRegistry::AddVariable(const std::string& name, ZKFshvar& variable) {
    std::lock_guard guard(ShareLock());
    // A second variable registered under the same name replaces the first.
    variables_[name] = &variable;
}

void ShareRegistry::RemoveVariable(const std::string& name, const ZKFshvar& variable) {
    std::lock_guard guard(ShareLock());
    auto found = variables_.find(name);
    if (found != variables_.end() && found->second == &variable) variables_.erase(found);
}

ZKFshvar* ShareRegistry::FindVariable(const std::string& name) const {
    std::lock_guard guard(ShareLock());
    auto found = variables_.find(name);
    return found == variables_.end() ? nullptr : found->second;
}

void ShareRegistry::AddEvent(const std::string& name, uint32_t id) {
    std::lock_guard guard(ShareLock());
    events_[name] = id;
}

bool ShareRegistry::FindEvent(const std::string& name, uint32_t& id) const {
    std::lock_guard guard(ShareLock());
    auto found = events_.find(name);
    if (found == events_.end()) return false;
    id = found->second;
    return true;
}

bool ShareRegistry::HasEventId(uint32_t id) const {
    std::lock_guard guard(ShareLock());
    // A linear scan over all registered events, since ids are not indexed.
    for (const auto& [name, eventId] : events_)
        if (eventId == id) return true;
    return false;
}

ZKFlisteners& ShareRegistry::EventListeners(uint32_t id) {
    std::lock_guard guard(ShareLock());
    auto& slot = eventListeners_[id];
    if (!slot) slot = std::make_unique<ZKFlisteners>();
    return *slot;
}

void ShareRegistry::SendEvent(uint32_t id, uint8_t value) {
    ZKFlisteners* listeners = nullptr;
    {
        // Every press sends; an id nobody subscribed to gets no list of its own.
        std::lock_guard guard(ShareLock());
        auto it = eventListeners_.find(id);
        if (it == eventListeners_.end()) return;
        // The pointer stays valid after the guard because nothing erases from eventListeners_. The
        // send must run unlocked because ForEach takes ShareLock() again, and std::mutex is not
        // recursive.
        listeners = it->second.get();  // lists are never removed
    }
    listeners->SendEvent(value);
}

void ShareRegistry::ExportParameter(ZKFparm& parm, bool twoWay) {
    std::lock_guard guard(ShareLock());
    parameters_[parm.Name()] = {&parm, twoWay};
}

bool ShareRegistry::FindParameter(const std::string& name, ExportedParameter& out) const {
    std::lock_guard guard(ShareLock());
    auto found = parameters_.find(name);
    if (found == parameters_.end()) return false;
    out = found->second;
    return true;
}

ZKFlisteners& ShareRegistry::ParameterListeners(ZKFparm& parm) {
    ZKFlisteners* listeners = nullptr;
    bool created = false;
    {
        std::lock_guard guard(ShareLock());
        auto& slot = parameterListeners_[&parm];
        if (!slot) {
            slot = std::make_unique<ZKFlisteners>();
            // Only the call that creates the list installs the change hook, so each parameter
            // feeds its list exactly once.
            created = true;
        }
        listeners = slot.get();
    }
    // Hooked outside the lock: the parameter calls its listeners without its own lock,
    // and the hook takes ShareLock() to walk the subscribers.
    if (created) {
        parm.AddListener([listeners](ZKFparm& changed) { listeners->SendText(changed.FormatText(true)); });
    }
    return *listeners;
}

}  // namespace zkf
