/*
 * Keeps named step trackers in one process-wide registry, so the phase monitor and the web can
 * list them while application threads create, advance and destroy them. Construction runs Init,
 * which fills the state list and the name under the registry mutex and then registers the tracker.
 * Destruction unregisters it. SetState works on atomics without the lock. CurrentName, Snapshot
 * and ToggleLogAt take the registry mutex, so they read the state list and the tracker list
 * consistently.
 */
#include "framework/automation/cycle/ZKFautoState.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/core/log/ZKFlog.h"

namespace zkf {

namespace {

// The phase monitor and the web read the registry while trackers come and go.
struct StateRegistry {
    std::mutex mutex;
    std::vector<ZKFautoState*> trackers;
};

// The function-local static is built on first use, so trackers constructed during the static
// initialization of other files still find a working registry.
StateRegistry& Registry() {
    static StateRegistry registry;
    return registry;
}

}  // namespace

ZKFautoState::ZKFautoState(const char* name, std::initializer_list<const char*> states) {
    Init(name, states);
}

ZKFautoState::ZKFautoState(const char* name, const char* const* states) {
    Init(name, states);
}

ZKFautoState::~ZKFautoState() {
    Unregister();
}

void ZKFautoState::Init(const char* name, std::initializer_list<const char*> states) {
    std::vector<const char*> list;
    for (const char* s : states) {
        // A null entry ends the list early, as in the array form, and any entries after it are
        // dropped.
        if (!s) break;
        list.push_back(s);
    }
    // The terminating null lets the array overload find the end of the list; list lives until that
    // call returns.
    list.push_back(nullptr);
    Init(name, list.data());
}

void ZKFautoState::Init(const char* name, const char* const* states) {
    {
        std::lock_guard lock(Registry().mutex);
        states_.clear();
        // Names are copied into owned strings, so the caller's array need not outlive the tracker.
        // A null states pointer gives an empty list; Count() is then 0 and SetState ignores every
        // index.
        for (const char* const* s = states; s && *s; ++s) states_.emplace_back(*s);
        // The stored name gets a trailing colon, so "Feeder" becomes "Feeder:". The buffer holds
        // 31 characters, so a name that fills it alone loses the colon.
        std::snprintf(name_, sizeof name_, "%s:", name ? name : "");
        previous_ = 0;
        changes_ = 0;
        current_ = 0;
    }
    // Register runs after the lock is released because it takes the same non-recursive mutex
    // itself.
    Register();
}

void ZKFautoState::Register() {
    StateRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    for (ZKFautoState*& tracker : registry.trackers) {
        if (tracker == this) return;
        // A different tracker with the same name takes over the slot, which keeps the monitor's
        // row order; the old tracker is no longer listed, and its later Unregister erases nothing.
        if (!std::strcmp(tracker->name_, name_)) {
            tracker = this;
            return;
        }
    }
    registry.trackers.push_back(this);
}

void ZKFautoState::Unregister() {
    StateRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    // Erases every entry that points to this tracker; it does nothing if a same-named tracker
    // already replaced it.
    std::erase(registry.trackers, this);
}

std::string ZKFautoState::CurrentName() const {
    std::lock_guard lock(Registry().mutex);
    int32_t index = current_.load();
    // The index is checked against the list because states_ may be empty while current_ starts at
    // 0; an out-of-range index yields an empty string.
    return index >= 0 && index < static_cast<int32_t>(states_.size()) ? states_[index] : std::string();
}

void ZKFautoState::SetState(int32_t index) {
    // Out-of-range indexes leave the current index and all counters untouched.
    if (index < 0 || index >= Count()) return;
    // exchange swaps the index and returns the old one in one step, so two threads setting states
    // each see a distinct previous value.
    int32_t previous = current_.exchange(index);
    // Setting the state that is already current counts no change and logs nothing.
    if (previous == index) return;
    previous_ = previous;
    changes_.fetch_add(1);
    if (logSwitch_.load()) LogState();
}

void ZKFautoState::LogState() {
    AutoHold automation;
    // When AutoHold holds nothing, the line goes to log source 0.
    TheLog().Write(automation ? automation->LogSource() : 0, "%s %s", name_, CurrentName().c_str());
}

std::vector<AutoStateView> ZKFautoState::Snapshot() {
    StateRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    std::vector<AutoStateView> views;
    for (const ZKFautoState* t : registry.trackers) {
        int32_t index = t->current_.load();
        // Uses the same range check as CurrentName, which cannot be called here because the
        // registry lock is already held.
        std::string state = index >= 0 && index < static_cast<int32_t>(t->states_.size()) ? t->states_[index] : "";
        views.push_back({t->name_, state, index, t->logSwitch_.load() != 0});
    }
    return views;
}

bool ZKFautoState::ToggleLogAt(int index) {
    StateRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    // The index follows the order Snapshot returns; it only matches that list if no tracker
    // registers or unregisters in between.
    if (index < 0 || index >= static_cast<int>(registry.trackers.size())) return false;
    registry.trackers[static_cast<size_t>(index)]->ToggleLog();
    return true;
}

}  // namespace zkf
