/*
 * Carries out the undo and redo of each layout edit on the composer. Removal steps first check
 * with HoldsJob that the expected job's image is at the index. Property and name steps swap their
 * stored values with the composer's. Print-settings steps put back whichever settings they were
 * made with.
 */
#include "operator/model/UndoAction.h"

#include "operator/model/LayoutComposer.h"

namespace jx {

namespace {

// The list holds an image of that job at the index.
bool HoldsJob(const LayoutComposer& composer, uint32_t index, const std::string& name) {
    // False when the index is past the end, the entry has no job, or the job's name differs, so a
    // step fails rather than act on another image.
    const LayoutEditorState& state = composer.State();
    return index < state.Count() && state.images[index].job && name == state.images[index].job->Name();
}

}  // namespace

UndoAction_AddImage::UndoAction_AddImage(std::string name, uint32_t repeatWidthPx, uint32_t repeatLengthPx,
                                         uint32_t stepX, uint32_t stepY, int32_t xPx, int32_t yPx)
    : name_(std::move(name)),
      repeatWidthPx_(repeatWidthPx),
      repeatLengthPx_(repeatLengthPx),
      stepX_(stepX),
      stepY_(stepY),
      xPx_(xPx),
      yPx_(yPx) {}

bool UndoAction_AddImage::Undo(LayoutComposer& composer) {
    const uint32_t count = composer.State().Count();
    // Only the last entry can be the added image. The snapshot taken before removing it lets Redo
    // put back the entry with any changes it had, not a fresh add.
    if (count == 0 || !HoldsJob(composer, count - 1, name_)) return false;
    removed_ = composer.State().images[count - 1].Snapshot();
    return composer.EditorRemoveImage(count - 1);
}

bool UndoAction_AddImage::Redo(LayoutComposer& composer) {
    const uint32_t end = composer.State().Count();
    if (removed_) return composer.RestoreImage(end, name_, *removed_);
    // Without a snapshot the image is added anew from the values the add was made with.
    return composer.EditorAddImage(end, name_, repeatWidthPx_, repeatLengthPx_, stepX_, stepY_, xPx_, yPx_);
}

UndoAction_RemoveImage::UndoAction_RemoveImage(uint32_t index, std::string name, const LayoutImage& entry)
    : index_(index), name_(std::move(name)), entry_(entry.Snapshot()) {}

bool UndoAction_RemoveImage::Undo(LayoutComposer& composer) {
    return composer.RestoreImage(index_, name_, entry_);
}

bool UndoAction_RemoveImage::Redo(LayoutComposer& composer) {
    // The removal is replayed only while the same job's image is still at the recorded index.
    return HoldsJob(composer, index_, name_) && composer.EditorRemoveImage(index_);
}

UndoAction_ImageProperties::UndoAction_ImageProperties(uint32_t index, const LayoutImage& before)
    : index_(index), entry_(before.Snapshot()) {}

bool UndoAction_ImageProperties::Exchange(LayoutComposer& composer) {
    return composer.ExchangeImageProperties(index_, entry_);
}

bool UndoAction_SetLayoutName::Exchange(LayoutComposer& composer) {
    // Swapping lets one action serve both ways: each call leaves the other name stored for the
    // next call.
    std::swap(name_, composer.State().LayoutName);
    composer.LayoutTitle();
    return true;
}

std::unique_ptr<UndoAction_PrintSettings> UndoAction_PrintSettings::Before(const LayoutPrintSettings& settings) {
    auto action = std::make_unique<UndoAction_PrintSettings>();
    action->undoTo_ = settings;
    return action;
}

std::unique_ptr<UndoAction_PrintSettings> UndoAction_PrintSettings::After(const LayoutPrintSettings& settings) {
    auto action = std::make_unique<UndoAction_PrintSettings>();
    action->redoTo_ = settings;
    return action;
}

// An action made by Before has no redo settings and one made by After has no undo settings, so the
// missing side does nothing and still succeeds.
bool UndoAction_PrintSettings::Restore(LayoutComposer& composer, const std::optional<LayoutPrintSettings>& settings) {
    if (settings) composer.RestorePrintSettings(*settings);
    return true;
}

}  // namespace jx
