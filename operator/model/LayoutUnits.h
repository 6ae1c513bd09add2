#pragma once
// Conversions between the composer's three units: view pixels on the panel, millimetres on the
// media and printer pixels of a resolution. Every conversion to an integer truncates toward zero
// and saturates at the integer's range, so values from the RIP or a stored file cannot overflow;
// a resolution or scale of 0 gives 0 instead of a division by zero.
#include <cstdint>

namespace jx {

inline constexpr double kMmPerInch = 25.4;

// trunc(0.5 + v), the rounding the composer uses for repeats typed in printer pixels.
int64_t Nearest(double v);
int32_t SaturateToInt32(double v);
uint32_t SaturateToUint32(double v);

// px x 25.4 / resolution.
double PrinterPixelsToMm(double pixels, uint32_t resolution);
// trunc(mm / scale), scale in millimetres per view pixel.
int32_t MmToView(double mm, double scale);
// trunc(view x scale x resolution / 25.4).
int32_t ViewToPrinterPixels(int32_t view, double scale, uint32_t resolution);
// trunc(px x 25.4 / resolution / scale): a printer position on the view.
int32_t PrinterPixelsToView(int64_t pixels, uint32_t resolution, double scale);
// nearest(px x 25.4 / resolution): a repeat typed in printer pixels, in whole millimetres.
uint32_t PrinterPixelsToWholeMm(uint32_t pixels, uint32_t resolution);
// trunc(mm x resolution / 25.4) with the product formed in integers.
uint32_t WholeMmToPrinterPixels(uint32_t mm, uint32_t resolution);
// Millimetres per displayed unit of a repeat field: 25.4 in inch, 1 or 1000 in metric.
double RepeatUnitFactor(uint8_t unit, uint8_t repeatUnit);

}  // namespace jx
