/*
 * Keeps the histories as two stacks of actions and tags the actions pushed inside a group with one
 * shared number. Undo and Redo then move a whole step between the stacks.
 */
#include "operator/model/UndoManager.h"

namespace jx {

void UndoManager::BeginGroup() {
    // Only the outermost BeginGroup takes a new number. For example, Begin, push A, Begin, push B,
    // End, End tags A and B alike, and one Undo then takes back B and then A.
    if (grouping_++ == 0) ++groupCounter_;
}

void UndoManager::EndGroup() {
    if (grouping_ == 0) return;
    if (--grouping_ == 0) panel_.RefreshPages();
}

void UndoManager::Push(std::unique_ptr<UndoAction> action) {
    if (!action) return;
    action->group = grouping_ ? groupCounter_ : 0;
    undoStack_.push_back(std::move(action));
    redoStack_.clear();
    if (!grouping_) panel_.RefreshPages();
}

void UndoManager::Undo(LayoutComposer& composer) {
    Step(undoStack_, redoStack_, true, composer);
}

void UndoManager::Redo(LayoutComposer& composer) {
    Step(redoStack_, undoStack_, false, composer);
}

void UndoManager::Step(Stack& from, Stack& to, bool undo, LayoutComposer& composer) {
    if (!from.empty()) {
        // An action with group 0 is a step of its own. Otherwise the loop goes on while the next
        // action carries the same group number.
        const uint32_t group = from.back()->group;
        bool failed = false;
        do {
            std::unique_ptr<UndoAction> action = std::move(from.back());
            from.pop_back();
            if (!(undo ? action->Undo(composer) : action->Redo(composer))) {
                failed = true;
                break;
            }
            to.push_back(std::move(action));
        } while (!from.empty() && from.back()->group != 0 && from.back()->group == group);
        // The failed action is not moved to the other stack; it is dropped together with both
        // histories.
        if (failed) {
            undoStack_.clear();
            redoStack_.clear();
            panel_.ShowNotice(kStepFailed);
        }
        view_.DrawLayoutView();
        view_.RedrawSourceList();
    }
    // The pages are refreshed even when there was nothing to step.
    panel_.RefreshPages();
}

}  // namespace jx
