/*
 * Computes, in panel pixels, everything the layout view draws, from the editor state alone. Image
 * tiles are clipped to the view, and only rows that reach into it are listed. Grid lines and ruler
 * ticks are fixed to the content and shifted by scrollOffset. Ruler labels change unit and box
 * width once scrolled far, and the scroll icons appear when there is content above or below.
 */
#include "operator/model/LayoutViewGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "operator/model/LayoutUnits.h"

namespace jx {

namespace {

constexpr int32_t kRuler = 40;

bool Usable(double scale) {
    return scale > 0 && std::isfinite(scale);
}

// A step in printer pixels as view pixels, rounded.
int64_t StepInView(uint32_t step, uint32_t dpi, double scale) {
    if (step == 0 || dpi == 0 || !Usable(scale)) return 0;
    // Rounded to the nearest view pixel: a 300-pixel step at 300 dpi is 25.4 mm, which is 25 view
    // pixels at 1.016 mm per pixel.
    return Nearest(step * kMmPerInch / dpi / scale);
}

// Keeps the remainder in [0, m): Mod(-3, 10) is 7.
int64_t Mod(int64_t v, int64_t m) {
    const int64_t r = v % m;
    return r < 0 ? r + m : r;
}

std::string Format(const char* format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

int32_t ImageContentBottom(const LayoutEditorState& state, const LayoutImage& image) {
    const int64_t height = image.repeatLength ? MmToView(image.repeatLength, state.scale) : image.viewHeight;
    return SaturateToInt32(double(image.y) + double(height));
}

ImageTiles LayoutImageTiles(const LayoutEditorState& s, const LayoutImage& e, uint32_t xDpi, uint32_t yDpi) {
    ImageTiles out;
    // A tile under one view pixel would never advance the tiling.
    const int64_t tw = std::max(1, e.viewWidth), th = std::max(1, e.viewHeight);
    const int64_t dw = std::max<int64_t>(1, e.drawnWidth), dh = std::max<int64_t>(1, e.drawnHeight);
    const int64_t sx = StepInView(e.stepX, xDpi, s.scale), sy = StepInView(e.stepY, yDpi, s.scale);
    const int64_t top = int64_t(s.viewTop) + e.y + s.scrollOffset;  // the image's top on the panel
    const int64_t left = int64_t(s.viewLeft) + e.x;
    const int64_t viewRight = int64_t(s.viewLeft) + s.viewWidth, viewBottom = int64_t(s.viewTop) + s.viewHeight;

    // An image wholly above or below the view yields nothing.
    if (int64_t(e.y) + dh + s.scrollOffset < 0 || int64_t(e.y) + s.scrollOffset > s.viewHeight) return out;
    // Horizontally only the view's right edge clips; vertically both the top and the bottom do.
    int64_t cx = left, cw = std::min(dw, viewRight - left);
    int64_t cy = top, ch = dh;
    if (cy < s.viewTop) {
        ch -= s.viewTop - cy;
        cy = s.viewTop;
    }
    if (cy + ch > viewBottom) ch = viewBottom - cy;
    if (ch < 1 || cw < 1) return out;
    out.visible = true;
    out.clip = {int32_t(cx), int32_t(cy), int32_t(cw), int32_t(ch)};
    out.alpha = e.removeMark ? 128 : 255;

    // Rows above the view are skipped, one row early since a column's shift moves tiles down.
    const int64_t firstRow = std::max<int64_t>(0, (s.viewTop - top) / th - 1);
    const int64_t rowsInImage = (dh + th - 1) / th;
    const int64_t rowsToBottom = top < viewBottom ? (viewBottom - top + th - 1) / th : 0;
    const int64_t lastRow = std::min(rowsInImage, rowsToBottom);  // exclusive
    auto add = [&](int64_t x, int64_t y) { out.tiles.push_back({int32_t(x), int32_t(y), int32_t(tw), int32_t(th)}); };

    int64_t offY = 0;
    for (int64_t c = 0; c * tw < dw && left + c * tw < viewRight; ++c) {
        // Each row shifts sx further than the one above, wrapping at the tile width; starting from
        // firstRow × sx keeps the skipped rows' phase. With tw 100 and sx 30, the rows sit at 0,
        // 30, 60, 90 and 20.
        int64_t offX = sx ? Mod(firstRow * sx, tw) : 0;
        for (int64_t r = firstRow; r < lastRow; ++r) {
            // A shifted row leaves a gap at the image's left, filled by one tile hanging out to
            // the left that the clip cuts; the first row gets the same treatment above it for a
            // column shift.
            if (c == 0 && offX != 0) add(left - (tw - offX), top + r * th);
            if (r == 0 && offY != 0) add(left + c * tw, top - (th - offY));
            add(left + c * tw + offX, top + r * th + offY);
            if (sx) offX = Mod(offX + sx, tw);
        }
        // Each column moves sy further down than the one before, wrapping at the tile height.
        if (sy) offY = Mod(offY + sy, th);
    }
    if (dw > tw || dh > th) {
        out.framed = true;
        out.frame = {int32_t(left), int32_t(top), int32_t(tw), int32_t(th)};
    }
    return out;
}

GridLines LayoutGridLines(const LayoutEditorState& s, bool metric) {
    GridLines out;
    if (!Usable(s.scale)) return out;
    // Lines fall every 100 mm or 254 mm of media; a spacing under 2 pixels, or NaN, draws none.
    const double cell = (metric ? 100.0 : 254.0) / s.scale;
    if (!(cell >= 2)) return out;
    // From the first line at or above the view's top, so a long scroll does not walk from 0.
    for (int64_t k = int64_t(std::floor(-s.scrollOffset / cell));; ++k) {
        const int64_t y = int64_t(std::trunc(k * cell)) + s.scrollOffset;
        if (y >= s.viewHeight) break;
        if (y >= 0) out.horizontal.push_back(int32_t(s.viewTop + y));
    }
    for (int64_t k = 0;; ++k) {
        const int64_t x = int64_t(std::trunc(k * cell));
        if (x >= s.viewWidth) break;
        out.vertical.push_back(int32_t(s.viewLeft + x));
    }
    return out;
}

double RulerMajorSpacing(double scale, bool metric) {
    return Usable(scale) ? (metric ? 100.0 : 254.0) / scale : 0.0;
}

double RulerMinorSpacing(double major) {
    const double minor = major / 10;
    // A major spacing of 30 gives minors of 3, doubled to 6 so the ticks stay apart.
    return minor < 4 ? minor * 2 : minor;
}

std::string LengthLabel(int32_t contentBottom, double scale, bool metric) {
    if (!Usable(scale)) return {};
    const double mm = double(contentBottom) * scale;
    if (!metric) return Format("%lld in.", (long long)std::trunc(mm / kMmPerInch + 0.5));
    // Whole centimetres first, then metres as a fraction: the label keeps its tenths.
    const double metres = std::trunc(mm / 10 + 0.5) / 100.0;
    if (metres >= 999) return Format("%lld m", (long long)metres);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f m", metres);
    return text;
}

RulerMarks LayoutRulerMarks(const LayoutEditorState& s, const PanelRect& a, bool metric) {
    RulerMarks out;
    out.unitCaption = metric ? "cm" : "inch";
    const double M = RulerMajorSpacing(s.scale, metric);
    const double perUnit = metric ? 10.0 : kMmPerInch;  // millimetres per label unit
    out.continuesBelow = int64_t(s.contentBottom) > int64_t(s.viewHeight) - s.scrollOffset;
    const int64_t bottom = int64_t(s.viewTop) + s.viewHeight;

    if (M >= 1) {
        const double m = RulerMinorSpacing(M);
        for (int64_t k = 0;; ++k) {
            const double X = k * M;
            if (X >= s.viewWidth) break;
            const int32_t x = int32_t(s.viewLeft + int64_t(X));
            out.horizontal.push_back({x, a.top + 20, a.top + 40, true});
            out.horizontalLabels.push_back(
                {{x - 20, a.top, 40, 16}, Format("%lld", (long long)std::trunc(X * s.scale / perUnit + 0.5)), false});
            for (int j = 1; j * m < M - 0.5; ++j) {
                const double mx = X + j * m;
                if (mx >= s.viewWidth) break;
                // The half mark is the minor within half a pixel of mid-major, and it is drawn
                // longer than the other minors.
                const bool half = std::fabs(j * m * 2 - M) < 0.5;  // the 5 cm / 5 in mark
                out.horizontal.push_back(
                    {int32_t(s.viewLeft + int64_t(mx)), a.top + (half ? 26 : 30), a.top + 40, false});
            }
        }

        // Far scrolls change the vertical labels: metric labels count metres past the first limit,
        // and the label box widens from the second limit on.
        const bool metres = s.scrollOffset < -273000;
        const bool wide = s.scrollOffset <= -27300;
        // Starts at the major at or above the view's top and draws enough majors to cover the
        // view's height.
        const int64_t first = int64_t(std::trunc(-s.scrollOffset / M));
        const int64_t majors = int64_t(s.viewHeight / M) + 1;
        for (int64_t k = 0; k < majors; ++k) {
            const double P = (first + k) * M;  // content position
            const int64_t y = s.viewTop + int64_t(P) + s.scrollOffset;
            if (y >= bottom) break;
            // While content continues below, ticks in the last 16 pixels are left out, clear of
            // the length label drawn there.
            if (!(out.continuesBelow && y > bottom - 16)) {
                if (y >= s.viewTop) out.vertical.push_back({int32_t(y), a.left + 22, a.left + 40, true});
                const double value = P * s.scale / (metric && metres ? 1000.0 : perUnit);
                RulerLabel label{{}, Format("%lld", (long long)std::trunc(value + 0.5)), true};
                if (wide && y >= s.viewTop)
                    label.box = {a.left, int32_t(y - 10), 25, 20};
                else
                    label.box = {a.left, int32_t(y - 7), 20, 16};
                if (y >= s.viewTop) out.verticalLabels.push_back(std::move(label));
            }
            for (int j = 1; j * m < M - 0.5; ++j) {
                const int64_t my = s.viewTop + int64_t(P + j * m) + s.scrollOffset;
                if (my >= bottom) break;
                if (my < s.viewTop || (out.continuesBelow && my > bottom - 16)) continue;
                const bool half = std::fabs(j * m * 2 - M) < 0.5;
                out.vertical.push_back({int32_t(my), a.left + (half ? 26 : 30), a.left + 40, false});
            }
        }
    }

    if (s.scrollOffset < -5) {
        out.icons.push_back({RulerIcon::kUp, a.left, s.viewTop});
        // The next-image icons show only with at least two images, the fewest NextImageScroll
        // moves for.
        if (s.Count() > 1) out.icons.push_back({RulerIcon::kNextUp, a.left, s.viewTop + 55});
    }
    if (out.continuesBelow) {
        out.icons.push_back({RulerIcon::kDown, a.left, s.viewTop + s.viewHeight - 55});
        if (s.Count() > 1) out.icons.push_back({RulerIcon::kNextDown, a.left, s.viewTop + s.viewHeight - 110});
        out.lengthLabel = LengthLabel(s.contentBottom, s.scale, metric);
        out.lengthBox = {a.left, s.viewTop + s.viewHeight - 14, kRuler, 16};
    }
    return out;
}

}  // namespace jx
