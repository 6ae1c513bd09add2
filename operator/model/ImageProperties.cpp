/*
 * Holds the image properties page while it is open. Open copies one image's repeat, step and sizes
 * out of the editor state and derives the tile counts and fractions from them. Each Typed method
 * sets one field and recomputes its partner: repeat and tiles, step and fraction, X step against Y
 * step. Close turns the fields back into whole millimetres and pixels and compares them with the
 * snapshot taken at Open, not with the live entry, so an unchanged page leaves no undo step.
 */
#include "operator/model/ImageProperties.h"

#include <algorithm>
#include <cmath>

#include "operator/model/LayoutUnits.h"

namespace jx {

namespace {

// Values typed in inches or metres come back to millimetres through a product that may land a
// hair under the whole number they stand for.
uint32_t ToWholeMm(double shown, double unit) {
    // The 1e-6 nudge lets a product such as 299.9999999 truncate to 300 rather than 299. The clamp
    // turns negative input into 0 and caps it at kMaxRepeatMm.
    const double mm = std::trunc(shown * unit + 1e-6);
    return uint32_t(std::clamp(mm, 0.0, double(ImagePropertiesModel::kMaxRepeatMm)));
}

int32_t Count(double v) {
    return SaturateToInt32(v);
}

}  // namespace

// A step of 0 or less means no step, and returning early keeps the division safe. Integer
// division: size 1000 with step 250 gives 3, and step 300 gives 2. Step 2000 gives -1, clamped to
// 0, and step 1 gives 999, clamped to 8.
int32_t ImagePropertiesModel::Fraction(int64_t step, int64_t size) {
    if (step <= 0) return 0;
    return int32_t(std::clamp<int64_t>(size / step - 1, 0, kMaxFraction));
}

double ImagePropertiesModel::Unit() const {
    return RepeatUnitFactor(unit_, repeatUnit_);
}

bool ImagePropertiesModel::Open(const LayoutEditorState& s, int32_t index) {
    // Cleared before the checks, so a failed Open leaves IsOpen false and every field zero.
    index_ = -1;
    f_ = {};
    if (index < 0 || uint32_t(index) >= s.Count() || !s.images[size_t(index)].job) return false;
    const LayoutImage& e = s.images[size_t(index)];
    index_ = index;
    snapshot_ = e.Snapshot();
    scale_ = s.scale > 0 ? s.scale : 1.0;
    viewWidth_ = s.viewWidth;
    unit_ = s.unit;
    repeatUnit_ = s.repeatUnit;
    const JobHeader& h = e.job->Header();
    jobWidthPx_ = h.width;
    jobHeightPx_ = h.lines;
    imageWidthMm_ = PrinterPixelsToMm(h.width, h.xDpi);
    imageHeightMm_ = PrinterPixelsToMm(h.lines, h.yDpi);

    const double u = Unit();
    f_.repeatX = e.repeatWidth / u;
    f_.repeatY = e.repeatLength / u;
    // An image under one view pixel counts as one, so the tiles never divide by zero.
    f_.tilesX = Count(e.repeatWidth / scale_ / std::max(1, e.viewWidth));
    f_.tilesY = Count(e.repeatLength / scale_ / std::max(1, e.viewHeight));
    f_.stepX = int32_t(std::min<uint32_t>(e.stepX, INT32_MAX));
    f_.stepY = int32_t(std::min<uint32_t>(e.stepY, INT32_MAX));
    f_.fractionX = Fraction(f_.stepX, jobWidthPx_);
    f_.fractionY = Fraction(f_.stepY, jobHeightPx_);
    return true;
}

double ImagePropertiesModel::RepeatXMaximum() const {
    // Scale turns view pixels into millimetres here. An image that starts past the view's right
    // edge gives 0 rather than a negative maximum.
    return std::max(0.0, (double(viewWidth_) - snapshot_.x) * scale_ / Unit());
}

int32_t ImagePropertiesModel::TilesXMaximum() const {
    // How many image widths fit in the view, plus one: a view 800 wide and an image 300 wide give
    // 800/300 + 1 = 3.
    return viewWidth_ / std::max(1, snapshot_.viewWidth) + 1;
}

void ImagePropertiesModel::RepeatXTyped(double value) {
    f_.repeatX = value;
    f_.tilesX = Count(value * Unit() / scale_ / std::max(1, snapshot_.viewWidth));
}

void ImagePropertiesModel::RepeatYTyped(double value) {
    f_.repeatY = value;
    f_.tilesY = Count(value * Unit() / scale_ / std::max(1, snapshot_.viewHeight));
}

void ImagePropertiesModel::StepXTyped(int32_t value) {
    // Negative input becomes 0. A non-zero X step clears the Y step and its fraction, then the X
    // fraction is recomputed from the job's pixel width.
    f_.stepX = std::max(0, value);
    if (f_.stepX != 0) f_.stepY = f_.fractionY = 0;  // the two steps exclude each other
    f_.fractionX = Fraction(f_.stepX, jobWidthPx_);
}

void ImagePropertiesModel::StepYTyped(int32_t value) {
    f_.stepY = std::max(0, value);
    if (f_.stepY != 0) f_.stepX = f_.fractionX = 0;
    f_.fractionY = Fraction(f_.stepY, jobHeightPx_);
}

void ImagePropertiesModel::TilesXTyped(int32_t count) {
    f_.tilesX = std::max(0, count);
    // In millimetres first, so a repeat in metres keeps its fraction.
    const double wanted = std::trunc(f_.tilesX * imageWidthMm_);
    // The repeat may not run past the media right of the image. Both limits are truncated to whole
    // millimetres before the smaller one is taken.
    const double room = std::trunc((double(viewWidth_) - snapshot_.x) * scale_);
    f_.repeatX = std::max(0.0, std::min(wanted, room)) / Unit();
}

void ImagePropertiesModel::TilesYTyped(int32_t count) {
    f_.tilesY = std::max(0, count);
    f_.repeatY = std::min(f_.tilesY * imageHeightMm_, double(kMaxRepeatMm)) / Unit();
}

void ImagePropertiesModel::FractionXTyped(int32_t value) {
    f_.fractionX = std::clamp(value, 0, kMaxFraction);
    if (f_.fractionX == 0) {
        f_.stepX = 0;
        return;
    }
    if (f_.stepY != 0) f_.stepY = f_.fractionY = 0;
    // The inverse of Fraction: width 1000 with fraction 3 gives a step of 1000/4 = 250, which
    // Fraction maps back to 3.
    f_.stepX = int32_t(jobWidthPx_ / (f_.fractionX + 1));
}

void ImagePropertiesModel::FractionYTyped(int32_t value) {
    f_.fractionY = std::clamp(value, 0, kMaxFraction);
    if (f_.fractionY == 0) {
        f_.stepY = 0;
        return;
    }
    if (f_.stepX != 0) f_.stepX = f_.fractionX = 0;
    f_.stepY = int32_t(jobHeightPx_ / (f_.fractionY + 1));
}

// Rescales the shown values so the millimetres behind them stay the same: each is multiplied by
// the old factor over the new one. Any non-zero newUnit is stored as 1.
void ImagePropertiesModel::RepeatUnitChanged(uint8_t newUnit) {
    const double before = Unit();
    repeatUnit_ = newUnit ? 1 : 0;
    // In inch mode the displayed unit stays the inch: only the format changes.
    const double factor = before / Unit();
    f_.repeatX *= factor;
    f_.repeatY *= factor;
}

bool ImagePropertiesModel::Close(LayoutComposer& composer, UndoManager& undo) {
    if (index_ < 0) return false;
    LayoutEditorState& s = composer.State();
    const int32_t index = index_;
    // index_ is cleared before the remaining checks, so a model closes at most once per Open. The
    // index is checked again because the image list may have shrunk while the page was open.
    index_ = -1;
    if (uint32_t(index) >= s.Count()) return false;
    LayoutImage& e = s.images[size_t(index)];
    const double u = Unit();
    LayoutImage after = e.Snapshot();
    after.repeatWidth = ToWholeMm(f_.repeatX, u);
    after.repeatLength = ToWholeMm(f_.repeatY, u);
    after.stepX = uint32_t(std::max(0, f_.stepX));
    after.stepY = uint32_t(std::max(0, f_.stepY));
    // A zero repeat means no tiling, so the drawn size falls back to the image's own view size.
    after.drawnWidth = after.repeatWidth ? MmToView(after.repeatWidth, s.scale) : after.viewWidth;
    after.drawnHeight = after.repeatLength ? MmToView(after.repeatLength, s.scale) : after.viewHeight;
    const bool changed = after.repeatWidth != snapshot_.repeatWidth || after.repeatLength != snapshot_.repeatLength ||
                         after.stepX != snapshot_.stepX || after.stepY != snapshot_.stepY ||
                         after.drawnWidth != snapshot_.drawnWidth || after.drawnHeight != snapshot_.drawnHeight;
    if (!changed) return false;
    // The undo action is pushed while e still holds the old values, before any field is written.
    undo.Push(std::make_unique<UndoAction_ImageProperties>(uint32_t(index), e));
    e.repeatWidth = after.repeatWidth;
    e.repeatLength = after.repeatLength;
    e.stepX = after.stepX;
    e.stepY = after.stepY;
    e.drawnWidth = after.drawnWidth;
    e.drawnHeight = after.drawnHeight;
    return true;
}

}  // namespace jx
