#pragma once
// Owns the panel's layout editor across theme loads and connects it to the panel: F4, the keys
// while it is open, pointer moves, and the theme load that makes a new editor.
#include <memory>

#include "framework/ui/editor/UIeditor.h"

namespace zkf {

class ZKFpanel;

class LayoutEditorHost {
public:
    explicit LayoutEditorHost(ZKFpanel& panel);
    ~LayoutEditorHost();
    LayoutEditorHost(const LayoutEditorHost&) = delete;
    LayoutEditorHost& operator=(const LayoutEditorHost&) = delete;

    // Installs the panel's hooks and makes the first editor.
    void Attach();
    UIeditor* Editor() { return editor_.get(); }

private:
    // The old editor is closed and released first, so a reload never leaves its window behind.
    void CreateEditor();

    ZKFpanel& panel_;
    std::unique_ptr<UIeditor> editor_;
};

}  // namespace zkf
