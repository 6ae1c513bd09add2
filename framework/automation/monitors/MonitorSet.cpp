/*
 * Publishes the most recently constructed MonitorSet through an atomic pointer, so that the
 * panel's toggle hook can reach its three monitors without owning them.
 */
#include "framework/automation/monitors/MonitorSet.h"

#include <atomic>

namespace zkf {

namespace {
std::atomic<MonitorSet*> g_monitors{nullptr};
}

MonitorSet::MonitorSet() {
    g_monitors.store(this);
}

MonitorSet::~MonitorSet() {
    MonitorSet* self = this;
    // The exchange clears the pointer only if it still points at this set, so destroying an older
    // set cannot erase a newer set's registration.
    g_monitors.compare_exchange_strong(self, nullptr);
}

void MonitorSet::Toggle(int key) {
    switch (key) {
        case 1:
            automation.Toggle();
            break;
        case 2:
            phase.Toggle();
            break;
        case 3:
            gateway.Toggle();
            break;
        default:
            break;
    }
}

MonitorSet* TheMonitors() {
    return g_monitors.load();
}

void ToggleMonitor(int key) {
    // Does nothing while no set exists.
    if (MonitorSet* set = TheMonitors()) set->Toggle(key);
}

}  // namespace zkf
