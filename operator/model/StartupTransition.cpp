#include "operator/model/StartupTransition.h"

namespace jx {

// Returns a filled step once, at the first refresh with printer state 2 or above; every other
// refresh returns an empty step.
StartupTransition::Step StartupTransition::Refresh(uint8_t printerState, int32_t activeRecords) {
    if (printerState < 2 || handedOver_) return {};
    handedOver_ = true;
    return {true, activeRecords > 0, true};
}

}  // namespace jx
