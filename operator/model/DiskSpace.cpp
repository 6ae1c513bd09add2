/*
 * Turns usage in MiB into pixel widths for the disk bar's three consecutive bars and for progress
 * bars, clipping each to the bar's width.
 */
#include "operator/model/DiskSpace.h"

#include <algorithm>

namespace jx {

std::array<int32_t, 3> UsageBarWidths(double totalMiB, const std::array<double, 3>& tableMiB, int32_t width) {
    std::array<int32_t, 3> bars{};
    // The negated test also gives all zeros for a NaN total.
    if (!(totalMiB > 0)) return bars;
    int32_t x = 0;
    for (size_t i = 0; i < 3; ++i) {
        const double w = std::max(0.0, double(width) / totalMiB * tableMiB[i]);
        const int32_t end = int32_t(std::min<double>(width, x + w));
        bars[i] = std::max(0, end - x);
        x += bars[i];
    }
    return bars;
}

int32_t ProgressWidth(int64_t done, int64_t total, int32_t width) {
    if (total <= 0 || done <= 0) return 0;
    return int32_t(std::min<int64_t>(width, done * width / total));
}

}  // namespace jx
