#pragma once
// The program's monitors: the automation monitor (with its PID and drive monitors), the phase
// monitor and the gateway monitor, opened and closed by F1-F3 and the log window's buttons 1-3.
// The set is made where the program builds its panel and goes before the panel's loop does.
#include "framework/automation/monitors/ZKFautoMonitor.h"
#include "framework/automation/monitors/ZKFgatewayMonitor.h"
#include "framework/automation/monitors/ZKFphaseMonitor.h"

namespace zkf {

class MonitorSet {
public:
    MonitorSet();
    ~MonitorSet();
    MonitorSet(const MonitorSet&) = delete;
    MonitorSet& operator=(const MonitorSet&) = delete;

    // 1 the automation, 2 the phase, 3 the gateway monitor; anything else does nothing.
    void Toggle(int key);

    ZKFautoMonitor automation;
    ZKFphaseMonitor phase;
    ZKFgatewayMonitor gateway;
};

// The program's set, or null; for the panel's toggleMonitor hook.
MonitorSet* TheMonitors();
void ToggleMonitor(int key);

}  // namespace zkf
