#pragma once
// The layout the operator puts together in the layout view: an ordered list of stored images
// with their positions, repeats and steps. It converts between view pixels, millimetres and
// printer pixels, turns the list into a Layout for the job queue or the archive, loads a
// stored layout back, and records every edit the operator can take back. Used only on the
// panel's user-interface thread.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/queues/Layout.h"
#include "operator/model/ComposerPanel.h"
#include "operator/model/ComposerStore.h"
#include "operator/model/ComposerView.h"
#include "operator/model/FreePlacement.h"
#include "operator/model/LayoutEditorState.h"
#include "operator/model/UndoManager.h"

namespace jx {

class LayoutComposer {
public:
    static constexpr const char* kLayoutFull = "<Layout is full>";
    static constexpr const char* kMediaWidthNotSet = "<Media width not set>";
    static constexpr const char* kInvalidPrintMode = "<Invalid print mode!>";
    static constexpr const char* kLayoutNotWritten = "<Layout could not be saved>";
    // The rulers take this strip on the left and at the top of the layout area.
    static constexpr int32_t kRulerSize = 40;

    LayoutComposer(ComposerPanel& panel, ComposerView& view, UndoManager& undo, ComposerStore store);
    LayoutComposer(const LayoutComposer&) = delete;
    LayoutComposer& operator=(const LayoutComposer&) = delete;

    LayoutEditorState& State() { return state_; }
    const LayoutEditorState& State() const { return state_; }

    // View geometry from the layout area (panel pixels) and the scale from the media width.
    void SetupLayoutView(int32_t left, int32_t top, int32_t right, int32_t bottom);

    // Opens the job and inserts it at the index. Repeats, steps and the position are printer
    // pixels; a position of (0, 0) means none: the job's own position from the RIP, or a free
    // place when it has none. False, with the list unchanged, when the job is not stored
    // complete, the list is full or the media width is not set (the last two with a notice).
    bool EditorAddImage(uint32_t index, const std::string& name, uint32_t repeatWidthPx, uint32_t repeatLengthPx,
                        uint32_t stepX, uint32_t stepY, int32_t xPx, int32_t yPx);
    // Opens the job and inserts it at the index with an entry's position, repeats and steps
    // exactly as they were (the position (0, 0) included).
    bool RestoreImage(uint32_t index, const std::string& name, const LayoutImage& values);
    // False for an index past the list.
    bool EditorRemoveImage(uint32_t index);
    // Exchanges position, repeats and steps with the entry at the index; its drawn size then
    // follows the current scale. False for an index past the list.
    bool ExchangeImageProperties(uint32_t index, LayoutImage& other);

    // Replaces the list by a stored layout, as one undo step. False when the layout could not
    // be read or an image could not be placed; the others are placed all the same.
    bool EditorLoadLayout(const std::string& name);
    // A written layout of the list; null (with a notice) when there is no valid print mode or
    // the file could not be written. The layout borrows the list's jobs.
    std::unique_ptr<Layout> EditorBuildLayout();
    // state 1 play, 2 pause. The list stays as it is.
    bool AddLayoutToJobQueue(uint8_t state);
    bool ArchiveCurrentLayout();
    // Removes every image and the name, as one undo step.
    void ClearLayout();
    // The images one drop adds, at the end of the list, as one undo step. The first image of
    // an empty layout brings its job's copies and direction, so that step also gives back the
    // operator's when it is undone.
    void BeginDrop();
    bool DropImage(const std::string& name);
    void EndDrop();
    // The print-mode option, direction and copies the panel shows, as taken by an undo step.
    void RestorePrintSettings(const LayoutPrintSettings& settings) { panel_.RestorePrintSettings(settings); }
    // Records the name typed into the layout name widget.
    void LayoutNameEdited();

    void RescaleLayoutImages();
    // After the media width changed: the new scale, the images' sizes, and a new arrangement.
    void MediaWidthChanged();
    // The layout name parameter and its widget's caption.
    void LayoutTitle();

    // The first free place for a rectangle of that size among all images.
    PlacementPoint FindFreePlacement(double width, double height) const;
    // Places every image again, in list order, as one undo step.
    void AutoArrangeLayout();
    // An image's occupied size in view pixels, before truncation.
    PlacedRect OccupiedRect(const LayoutImage& image) const;

private:
    enum class AddResult { kAdded, kUnavailable, kFull, kNoMediaWidth };
    AddResult AddFromPrinterValues(uint32_t index, const std::string& name, uint32_t repeatWidthPx,
                                   uint32_t repeatLengthPx, uint32_t stepX, uint32_t stepY, int32_t xPx, int32_t yPx);
    AddResult CanAdd(uint32_t index) const;
    bool Refused(AddResult result);
    void Insert(uint32_t index, LayoutImage entry);
    void ApplySizes(LayoutImage& image) const;
    // The image at a position of its job's printer pixels, kept in millimetres as well.
    void PlaceAtPrinterPixels(LayoutImage& image, int64_t xPx, int64_t yPx) const;
    int32_t PrinterPosition(int32_t view, std::optional<double> placedMm, uint32_t resolution) const;
    void TakeFirstImage(const StoredJob& job);
    void RemoveAllRecorded();
    void ComputeScale();
    PlacementSpace Space() const;
    std::string JobTitle(const LayoutImage& image) const;

    ComposerPanel& panel_;
    ComposerView& view_;
    UndoManager& undo_;
    ComposerStore store_;
    LayoutEditorState state_;
    // The panel's settings from before a drop into the empty layout, until its first image.
    std::optional<LayoutPrintSettings> dropSettings_;
};

}  // namespace jx
