#pragma once
// The widths of the disk bar's usage bars and of the progress bars.
#include <array>
#include <cstdint>

#include "engine/store/ArraySpace.h"

namespace jx {

// Widths of the three usage bars, laid one after another in `width` pixels; none when the
// total is not positive, and never past the bar's end.
std::array<int32_t, 3> UsageBarWidths(double totalMiB, const std::array<double, 3>& tableMiB, int32_t width = 400);
// A progress bar's width; 0 unless total is positive.
int32_t ProgressWidth(int64_t done, int64_t total, int32_t width = 400);

}  // namespace jx
