/*
 * Every conversion goes through one saturating cast: NaN gives 0, and any other value is truncated
 * toward zero and pinned to the target type's range. A scale that is not positive and finite, or a
 * zero resolution, yields 0.
 */
#include "operator/model/LayoutUnits.h"

#include <cmath>
#include <limits>

namespace jx {

namespace {

template <typename T>
T Saturate(double v) {
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}

bool Usable(double scale) {
    return scale > 0 && std::isfinite(scale);
}

}  // namespace

// Rounds half up for positive values but toward zero for negatives: 2.5 gives 3, and -1.7 gives
// -1.
int64_t Nearest(double v) {
    return Saturate<int64_t>(0.5 + v);
}

int32_t SaturateToInt32(double v) {
    return Saturate<int32_t>(v);
}

uint32_t SaturateToUint32(double v) {
    return Saturate<uint32_t>(v);
}

double PrinterPixelsToMm(double pixels, uint32_t resolution) {
    return resolution ? pixels * kMmPerInch / resolution : 0.0;
}

int32_t MmToView(double mm, double scale) {
    return Usable(scale) ? Saturate<int32_t>(mm / scale) : 0;
}

int32_t ViewToPrinterPixels(int32_t view, double scale, uint32_t resolution) {
    return Usable(scale) ? Saturate<int32_t>(view * scale * resolution / kMmPerInch) : 0;
}

int32_t PrinterPixelsToView(int64_t pixels, uint32_t resolution, double scale) {
    if (!resolution || !Usable(scale)) return 0;
    return Saturate<int32_t>(static_cast<double>(pixels) * kMmPerInch / resolution / scale);
}

uint32_t PrinterPixelsToWholeMm(uint32_t pixels, uint32_t resolution) {
    return resolution ? Saturate<uint32_t>(0.5 + pixels * kMmPerInch / resolution) : 0;
}

uint32_t WholeMmToPrinterPixels(uint32_t mm, uint32_t resolution) {
    // The product is formed in 64 bits, so 4000 mm at 1200 dpi (4,800,000) cannot wrap before the
    // division.
    return Saturate<uint32_t>(static_cast<double>(uint64_t{mm} * resolution) / kMmPerInch);
}

// Inch (unit 0) ignores the repeat unit.
double RepeatUnitFactor(uint8_t unit, uint8_t repeatUnit) {
    if (unit == 0) return kMmPerInch;
    return repeatUnit == 1 ? 1000.0 : 1.0;
}

}  // namespace jx
