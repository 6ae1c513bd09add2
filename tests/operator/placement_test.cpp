/*
 * Tests the layout unit conversions and FindFreePlacement, which picks a free spot for a new
 * rectangle among those already placed, within a view width and gaps. Table cases pin the
 * conversions' rounding, zero inputs and saturation, and the placement's edge cases. A seeded
 * random test compares FindFreePlacement with Reference, a brute-force restatement of its rules,
 * over 400 rounds. It also checks that the result stays within the view and overlaps nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "operator/model/FreePlacement.h"
#include "operator/model/LayoutUnits.h"

namespace {

using namespace jx;

TEST(LayoutUnits, Conversions) {
    const double scale = 1600.0 / 902;  // the main page's view on 1600 mm of media
    EXPECT_DOUBLE_EQ(PrinterPixelsToMm(3600, 360), 254.0);
    EXPECT_EQ(PrinterPixelsToMm(3600, 0), 0.0);
    const struct {
        const char* what;
        int64_t got;
        int64_t want;
    } cases[] = {
        {"mm to view", MmToView(254, scale), 143},
        {"mm to view, no scale", MmToView(254, 0), 0},
        {"mm to view, saturated", MmToView(1e300, 1e-9), INT32_MAX},
        {"view to printer", ViewToPrinterPixels(100, scale, 360), 2514},
        {"view to printer, negative", ViewToPrinterPixels(-100, scale, 360), -2514},
        {"view to printer, saturated", ViewToPrinterPixels(INT32_MAX, 1000, 2400), INT32_MAX},
        {"printer to view truncates", PrinterPixelsToView(2514, 360, scale), 99},
        {"printer to view, untrusted", PrinterPixelsToView(0xFFFFFFFEll, 1, 1e-6), INT32_MAX},
        {"printer to view, no resolution", PrinterPixelsToView(2514, 0, scale), 0},
        {"repeat px to mm rounds up", PrinterPixelsToWholeMm(7083, 360), 500},
        {"repeat px to mm rounds down", PrinterPixelsToWholeMm(7090, 360), 500},
        {"repeat px to mm, no resolution", PrinterPixelsToWholeMm(7083, 0), 0},
        {"repeat mm to px", WholeMmToPrinterPixels(500, 360), 7086},
        {"repeat mm to px, saturated", WholeMmToPrinterPixels(0xFFFFFFFFu, 2400), UINT32_MAX},
        {"nearest", Nearest(2.5), 3},
        {"nearest below half", Nearest(2.49), 2},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
    // The factors for these argument pairs are pinned as they stand.
    EXPECT_EQ(RepeatUnitFactor(0, 1), 25.4);
    EXPECT_EQ(RepeatUnitFactor(1, 0), 1.0);
    EXPECT_EQ(RepeatUnitFactor(1, 1), 1000.0);
    EXPECT_EQ(RepeatUnitFactor(2, 1), 1000.0);
}

TEST(FindFreePlacement, Cases) {
    // With a 10 gap, the spot right of this 100 x 50 rectangle is x 110. A view of 120 cannot fit
    // 110 + 20, so the result moves below it to y 50 + 10.
    const std::vector<PlacedRect> one = {{0, 0, 100, 50}};
    const std::vector<PlacedRect> row = {{0, 0, 100, 50}, {110, 0, 100, 50}};
    // Far apart in y: an ordering key of y x 100000 + x in 32 bits would overflow here.
    const std::vector<PlacedRect> far = {{0, 30000, 100, 50}, {0, 0, 100, 50}};
    const struct {
        const char* what;
        std::vector<PlacedRect> placed;
        double w, h, viewWidth, gap;
        PlacementPoint want;
    } cases[] = {
        {"empty list", {}, 20, 20, 1000, 10, {0, 0}},
        {"right of the image", one, 20, 20, 1000, 10, {110, 0}},
        {"too wide for the right, below", one, 20, 20, 120, 10, {0, 60}},
        {"no gap: touching", one, 30, 30, 1000, 0, {100, 0}},
        {"as wide as the view: left edge below", row, 1000, 20, 1000, 10, {0, 60}},
        {"wider than the view", row, 5000, 20, 1000, 10, {0, 60}},
        {"far rows sort by y", far, 100, 20, 120, 10, {0, 60}},
        {"fits between rows", {{0, 0, 100, 50}, {0, 100, 100, 50}}, 20, 20, 120, 10, {0, 60}},
    };
    for (const auto& c : cases) {
        const PlacementPoint got = FindFreePlacement(c.placed, c.w, c.h, {c.viewWidth, c.gap, c.gap});
        EXPECT_EQ(got, c.want) << c.what << ": " << got.x << "," << got.y;
    }
}

// The rules written out plainly: every candidate, the first in (y, x) order that fits.
PlacementPoint Reference(const std::vector<PlacedRect>& placed, double w, double h, const PlacementSpace& s) {
    // The best candidate so far is kept as floats and compared in (y, x) order.
    bool found = false;
    float bx = 0, by = 0;
    auto consider = [&](double dx, double dy) {
        const float x = static_cast<float>(dx), y = static_cast<float>(dy);
        // Only a candidate strictly earlier in (y, x) order than the current best is considered.
        if (found && (y > by || (y == by && x >= bx))) return;
        // A candidate at x 0 is allowed even if wider than the view, so a too-wide rectangle still
        // lands at the left edge.
        if (x != 0 && x + w > s.viewWidth) return;
        // Overlap is tested in whole thousandths. The candidate's near edges move in by one
        // thousandth, so overlaps of up to that much, and rectangles that only touch, do not
        // count.
        const int64_t l = int64_t(std::trunc(x * 1000.0f)) + 1, t = int64_t(std::trunc(y * 1000.0f)) + 1;
        const int64_t r = int64_t(std::trunc((x + w) * 1000.0)), b = int64_t(std::trunc((y + h) * 1000.0));
        for (const PlacedRect& p : placed) {
            const int64_t pl = int64_t(p.x * 1000), pt = int64_t(p.y * 1000);
            const int64_t pr = int64_t(std::trunc((p.x + p.width) * 1000)),
                          pb = int64_t(std::trunc((p.y + p.height) * 1000));
            // Rejected only if it overlaps in both axes at once.
            if (std::max(l, pl) < std::min(r, pr) && std::max(t, pt) < std::min(b, pb)) return;
        }
        found = true;
        bx = x;
        by = y;
    };
    // Five candidates per placed rectangle: to its right, below it, diagonally past it, and at the
    // left edge level with its top plus the gap or below it.
    for (const PlacedRect& p : placed) {
        consider(p.x + p.width + s.gapX, p.y);
        consider(p.x, p.y + p.height + s.gapY);
        consider(p.x + p.width + s.gapX, p.y + p.height + s.gapY);
        consider(0, p.y + s.gapY);
        consider(0, p.y + p.height + s.gapY);
    }
    return found ? PlacementPoint{bx, by} : PlacementPoint{};
}

TEST(FindFreePlacement, AgreesWithReferenceOnRandomSets) {
    // A fixed seed keeps the rounds the same on every run. View widths run from 300 to 1499, gaps
    // from 0 to 19, and sizes carry hundredths.
    std::mt19937 random(2024);
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE(round);
        const PlacementSpace space{double(300 + random() % 1200), double(random() % 20), double(random() % 20)};
        std::vector<PlacedRect> placed;
        const int n = 1 + int(random() % 40);
        for (int i = 0; i < n; ++i)
            placed.push_back({double(random() % int(space.viewWidth)), double(random() % 3000),
                              1 + (random() % 40000) / 100.0, 1 + (random() % 30000) / 100.0});
        const double w = 1 + (random() % 50000) / 100.0, h = 1 + (random() % 30000) / 100.0;
        const PlacementPoint got = FindFreePlacement(placed, w, h, space);
        EXPECT_EQ(got, Reference(placed, w, h, space));
        // A second call must give the same point, which would catch state kept between calls.
        EXPECT_EQ(got, FindFreePlacement(placed, w, h, space));
        EXPECT_TRUE(got.x == 0 || got.x + w <= space.viewWidth);
        for (const PlacedRect& p : placed) {
            const double across = std::min(got.x + w, p.x + p.width) - std::max(got.x, p.x);
            const double down = std::min(got.y + h, p.y + p.height) - std::max(got.y, p.y);
            // Overlaps of up to 0.002 in either axis are allowed for float rounding and the
            // thousandth slack in Reference.
            EXPECT_FALSE(across > 0.002 && down > 0.002) << got.x << "," << got.y << " overlaps " << p.x << "," << p.y;
        }
    }
}

}  // namespace
