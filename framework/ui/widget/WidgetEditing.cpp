#include "framework/ui/widget/WidgetEditing.h"

#include <atomic>

namespace zkf {

namespace {
std::atomic<WidgetEditing*> gEditing{nullptr};
// The marks in one word, so a drawing thread never sees half of a change: the selected id in
// the high half, the switches in the low bits.
std::atomic<uint64_t> gMarks{0};
constexpr uint64_t kFrames = 1, kIds = 2, kLevels = 4;
}  // namespace

WidgetEditing* ActiveWidgetEditing() {
    return gEditing.load();
}

void SetActiveWidgetEditing(WidgetEditing* editing) {
    gEditing = editing;
}

EditorMarks ActiveEditorMarks() {
    const uint64_t word = gMarks.load();
    return {(word & kFrames) != 0, (word & kIds) != 0, (word & kLevels) != 0, uint32_t(word >> 32)};
}

void SetActiveEditorMarks(const EditorMarks& marks) {
    gMarks = uint64_t(marks.selectedId) << 32 | (marks.frames ? kFrames : 0) | (marks.ids ? kIds : 0) |
             (marks.levels ? kLevels : 0);
}

}  // namespace zkf
