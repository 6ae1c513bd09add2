#pragma once
// The undo and redo history of the layout being composed. Actions recorded between
// BeginGroup and EndGroup form one step.
#include <cstdint>
#include <memory>
#include <vector>

#include "operator/model/ComposerPanel.h"
#include "operator/model/ComposerView.h"
#include "operator/model/UndoAction.h"

namespace jx {

class LayoutComposer;

class UndoManager {
public:
    // Shown when a step could not be carried out and the history was dropped.
    static constexpr const char* kStepFailed = "<Some images in this layout are not available anymore.>";

    UndoManager(ComposerPanel& panel, ComposerView& view) : panel_(panel), view_(view) {}
    UndoManager(const UndoManager&) = delete;
    UndoManager& operator=(const UndoManager&) = delete;

    // Groups may nest: the outermost pair makes the step. The pages are refreshed once, when
    // the outermost group ends, rather than once per recorded action.
    void BeginGroup();
    void EndGroup();
    // Records a done edit; the redo history is dropped.
    void Push(std::unique_ptr<UndoAction> action);
    bool CanUndo() const { return !undoStack_.empty(); }
    bool CanRedo() const { return !redoStack_.empty(); }
    // Takes back (or replays) the last step. When an action of it fails, both histories are
    // dropped, since later actions would act on the wrong images, and a notice says so.
    void Undo(LayoutComposer& composer);
    void Redo(LayoutComposer& composer);

    size_t UndoDepth() const { return undoStack_.size(); }
    size_t RedoDepth() const { return redoStack_.size(); }

private:
    using Stack = std::vector<std::unique_ptr<UndoAction>>;
    void Step(Stack& from, Stack& to, bool undo, LayoutComposer& composer);

    ComposerPanel& panel_;
    ComposerView& view_;
    uint32_t grouping_ = 0;  // depth of open groups
    uint32_t groupCounter_ = 0;
    Stack undoStack_;
    Stack redoStack_;
};

}  // namespace jx
