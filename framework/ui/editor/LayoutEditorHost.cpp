/*
 * Connects a ZKFpanel's hook callbacks to an owned UIeditor: each hook forwards to the current
 * editor and does nothing while none exists, and the theme-load hook replaces the editor.
 */
#include "framework/ui/editor/LayoutEditorHost.h"

#include "framework/ui/panel/ZKFpanel.h"
#include "platform/display/EventLoop.h"

namespace zkf {

LayoutEditorHost::LayoutEditorHost(ZKFpanel& panel) : panel_(panel) {}

LayoutEditorHost::~LayoutEditorHost() {
    // The hooks capture this, so they are cleared before the host goes away.
    PanelHooks& h = panel_.hooks;
    h.openEditor = nullptr;
    h.editorOpen = nullptr;
    h.editorKey = nullptr;
    h.editorCursor = nullptr;
    h.createLayoutEditor = nullptr;
    h.loadEditingCursors = nullptr;
}

void LayoutEditorHost::Attach() {
    PanelHooks& h = panel_.hooks;
    h.openEditor = [this] {
        if (editor_) editor_->Open();
    };
    h.editorOpen = [this] { return editor_ && editor_->Active(); };
    h.editorKey = [this](const plat::Event& e) {
        // Shift counts when the key event carries it or the event loop reports it held.
        bool shift = (e.modifiers & plat::Modifier::Shift) || (panel_.Loop() && panel_.Loop()->ShiftDown());
        if (editor_ && e.type == plat::EventType::KeyDown) editor_->MoveSelected(e.key, shift);
    };
    h.editorCursor = [this](int x, int y) {
        if (editor_) editor_->OnPanelPointer(x, y);
    };
    h.createLayoutEditor = [this] { CreateEditor(); };
    h.loadEditingCursors = [this] {
        if (editor_) editor_->LoadCursors();
    };
    // A panel whose theme is loaded already gets its editor now; otherwise the theme load makes it.
    if (!editor_ && panel_.IsCreated()) CreateEditor();
}

void LayoutEditorHost::CreateEditor() {
    if (editor_ && editor_->IsOpen()) editor_->Close();
    // Resetting first makes the old editor's destructor run before the new editor is built;
    // assigning make_unique alone would build the new editor first.
    editor_.reset();
    editor_ = std::make_unique<UIeditor>(panel_);
}

}  // namespace zkf
