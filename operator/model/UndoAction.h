#pragma once
// The edits of the layout being composed that the operator can take back: an image added or
// removed, an image moved or changed, the layout name changed. Each action holds the state
// from before its edit and acts on the composer through its own operations.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "operator/model/ComposerPanel.h"
#include "operator/model/LayoutImage.h"

namespace jx {

class LayoutComposer;

class UndoAction {
public:
    virtual ~UndoAction() = default;
    // False when the step cannot be carried out (its job is gone, or the list no longer holds
    // the image the step expects); the list is then left as it was.
    virtual bool Redo(LayoutComposer& composer) { return true; }
    virtual bool Undo(LayoutComposer& composer) { return true; }

    uint32_t group = 0;  // 0 outside a group
};

// An image added at the end of the list with the values given to the add.
class UndoAction_AddImage : public UndoAction {
public:
    UndoAction_AddImage(std::string name, uint32_t repeatWidthPx, uint32_t repeatLengthPx, uint32_t stepX,
                        uint32_t stepY, int32_t xPx, int32_t yPx);
    bool Redo(LayoutComposer& composer) override;
    bool Undo(LayoutComposer& composer) override;

private:
    std::string name_;
    uint32_t repeatWidthPx_ = 0;
    uint32_t repeatLengthPx_ = 0;
    uint32_t stepX_ = 0;
    uint32_t stepY_ = 0;
    int32_t xPx_ = 0;
    int32_t yPx_ = 0;
    // The entry as the undo took it away, so a redo puts it back exactly where it was.
    std::optional<LayoutImage> removed_;
};

// An image removed from the list: kept in view units, so an undo puts it back exactly.
class UndoAction_RemoveImage : public UndoAction {
public:
    UndoAction_RemoveImage(uint32_t index, std::string name, const LayoutImage& entry);
    bool Redo(LayoutComposer& composer) override;
    bool Undo(LayoutComposer& composer) override;

private:
    uint32_t index_ = 0;
    std::string name_;
    LayoutImage entry_;
};

// An image moved or its repeat or step changed; undo and redo exchange the values.
class UndoAction_ImageProperties : public UndoAction {
public:
    UndoAction_ImageProperties(uint32_t index, const LayoutImage& before);
    bool Redo(LayoutComposer& composer) override { return Exchange(composer); }
    bool Undo(LayoutComposer& composer) override { return Exchange(composer); }

private:
    bool Exchange(LayoutComposer& composer);

    uint32_t index_ = 0;
    LayoutImage entry_;
};

class UndoAction_SetLayoutName : public UndoAction {
public:
    explicit UndoAction_SetLayoutName(std::string name) : name_(std::move(name)) {}
    bool Redo(LayoutComposer& composer) override { return Exchange(composer); }
    bool Undo(LayoutComposer& composer) override { return Exchange(composer); }

private:
    bool Exchange(LayoutComposer& composer);

    std::string name_;
};

// The print-mode option, direction and copies around a step whose images bring their own (the
// first image added sets them from its job). A step records one at its start, whose undo runs
// last and goes back to the settings from before, and one at its end, whose redo runs last and
// ends on the settings the step left.
class UndoAction_PrintSettings : public UndoAction {
public:
    static std::unique_ptr<UndoAction_PrintSettings> Before(const LayoutPrintSettings& settings);
    static std::unique_ptr<UndoAction_PrintSettings> After(const LayoutPrintSettings& settings);
    bool Redo(LayoutComposer& composer) override { return Restore(composer, redoTo_); }
    bool Undo(LayoutComposer& composer) override { return Restore(composer, undoTo_); }

private:
    static bool Restore(LayoutComposer& composer, const std::optional<LayoutPrintSettings>& settings);

    std::optional<LayoutPrintSettings> undoTo_;
    std::optional<LayoutPrintSettings> redoTo_;
};

}  // namespace jx
