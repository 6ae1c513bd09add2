#include "framework/ui/widget/WidgetEditing.h"

#include <atomic>

namespace zkf {

namespace {
std::atomic<WidgetEditing*> gEditing{nullptr};
}

WidgetEditing* ActiveWidgetEditing() {
    return gEditing.load();
}

void SetActiveWidgetEditing(WidgetEditing* editing) {
    gEditing = editing;
}

}  // namespace zkf
