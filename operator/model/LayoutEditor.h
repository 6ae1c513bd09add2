#pragma once
// The composer with its undo history: the one instance the application owns and the panel
// reaches (its start creates it, its commands call it).
#include "operator/model/LayoutComposer.h"
#include "operator/model/UndoManager.h"

namespace jx {

class LayoutEditor {
public:
    LayoutEditor(ComposerPanel& panel, ComposerView& view, ComposerStore store)
        : undo_(panel, view), composer_(panel, view, undo_, std::move(store)) {}
    LayoutEditor(const LayoutEditor&) = delete;
    LayoutEditor& operator=(const LayoutEditor&) = delete;

    LayoutComposer& Composer() { return composer_; }
    UndoManager& History() { return undo_; }
    void Undo() { undo_.Undo(composer_); }
    void Redo() { undo_.Redo(composer_); }

private:
    UndoManager undo_;
    LayoutComposer composer_;
};

}  // namespace jx
