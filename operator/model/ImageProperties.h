#pragma once
// The fields of the image properties page and how they follow each other while the operator
// types: repeat and tiles, step and fraction, the repeat unit. The image's entry changes only at
// Close, as one undo step.
#include <cstdint>

#include "operator/model/LayoutComposer.h"
#include "operator/model/UndoManager.h"

namespace jx {

class ImagePropertiesModel {
public:
    static constexpr uint32_t kMaxRepeatMm = 10000000;
    static constexpr int32_t kMaxFraction = 8;

    struct Fields {
        double repeatX = 0;  // displayed unit
        double repeatY = 0;
        int32_t stepX = 0;  // printer pixels
        int32_t stepY = 0;
        int32_t tilesX = 0;
        int32_t tilesY = 0;
        int32_t fractionX = 0;  // 0 none, n: the step is the size / (n + 1)
        int32_t fractionY = 0;
    };

    // Takes the values of the composer's image at index; false (and nothing to edit) without one.
    bool Open(const LayoutEditorState& state, int32_t index);
    bool IsOpen() const { return index_ >= 0; }

    const Fields& Values() const { return f_; }
    // Millimetres per displayed unit of the repeat fields.
    double Unit() const;
    // The media right of the image, in the displayed unit: the most the X repeat may be.
    double RepeatXMaximum() const;
    int32_t TilesXMaximum() const;
    // "%.2f" in metres, "%.0f" otherwise.
    const char* RepeatFormat() const { return repeatUnit_ == 1 ? "%.2f" : "%.0f"; }

    void RepeatXTyped(double value);
    void RepeatYTyped(double value);
    void StepXTyped(int32_t value);
    void StepYTyped(int32_t value);
    void TilesXTyped(int32_t count);
    void TilesYTyped(int32_t count);
    void FractionXTyped(int32_t value);
    void FractionYTyped(int32_t value);
    // The repeat unit parameter now holds newUnit (0 millimetres, 1 metres).
    void RepeatUnitChanged(uint8_t newUnit);

    // Writes the fields into the entry; one undo step when anything changed. True when it did.
    bool Close(LayoutComposer& composer, UndoManager& undo);

    // 0 for no step, else size / step - 1, within 0..8.
    static int32_t Fraction(int64_t step, int64_t size);

private:
    Fields f_;
    int32_t index_ = -1;
    LayoutImage snapshot_;
    double scale_ = 0;
    int32_t viewWidth_ = 0;
    uint8_t unit_ = 1;
    uint8_t repeatUnit_ = 0;
    double imageWidthMm_ = 0, imageHeightMm_ = 0;
    int64_t jobWidthPx_ = 0, jobHeightPx_ = 0;
};

}  // namespace jx
