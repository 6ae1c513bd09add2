#pragma once
// The start-up page's hand-over to the main page once the printer is ready. The switch is
// carried out after the refresh that asked for it, so a second refresh may come first: the
// hand-over is asked for once per showing of the start-up page.
#include <cstdint>

namespace jx {

class StartupTransition {
public:
    struct Step {
        bool refreshModes = false;
        bool startActiveJob = false;  // post 52
        bool showMainPage = false;
    };

    // The start-up page is (again) on the screen.
    void Shown() { handedOver_ = false; }
    Step Refresh(uint8_t printerState, int32_t activeRecords);

private:
    bool handedOver_ = false;
};

}  // namespace jx
