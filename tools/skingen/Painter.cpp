/*
 * Defines colour helpers, shape tests and the Painter that draws shapes with anti-aliasing. Each
 * shape is a closure over its parameters that answers whether a point, in output-pixel
 * coordinates, is covered; Minus combines two shapes. Painter::Fill tests every sample of a bitmap
 * kSuper times larger, at the sample's centre, and blends the shader's colour over it, so fills
 * stack in call order. Result then averages each kSuper x kSuper block into one output pixel.
 */
#include "tools/skingen/Painter.h"

#include <algorithm>
#include <cmath>

#include "platform/gfx/PixelOps.h"

namespace skingen {

// Splits 0xRRGGBB into three channels scaled to 0..1; bits above the low 24 are ignored.
Colour Hex(unsigned rgb, double alpha) {
    return {((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0, alpha};
}

Colour Mix(const Colour& a, const Colour& b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

Inside RoundRect(double x0, double y0, double x1, double y1, double radius) {
    return [=](double x, double y) {
        if (x < x0 || x > x1 || y < y0 || y > y1) return false;
        // This finds the nearest point of the rectangle shrunk by radius on every side. Inside
        // that core the distance is zero, so only the four corners are tested against the radius.
        const double cx = std::clamp(x, x0 + radius, x1 - radius), cy = std::clamp(y, y0 + radius, y1 - radius);
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
    };
}

Inside Circle(double cx, double cy, double radius) {
    return [=](double x, double y) { return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius; };
}

Inside Stroke(std::vector<std::pair<double, double>> points, double width) {
    const double half = width / 2;
    return [=](double x, double y) {
        for (size_t i = 0; i + 1 < points.size(); ++i) {
            const auto [ax, ay] = points[i];
            const auto [bx, by] = points[i + 1];
            const double dx = bx - ax, dy = by - ay, len = dx * dx + dy * dy;
            // t projects the point onto the segment and is clamped to its ends, which gives the
            // round caps and joins. A zero-length segment is treated as a single point.
            const double t = len == 0 ? 0 : std::clamp(((x - ax) * dx + (y - ay) * dy) / len, 0.0, 1.0);
            const double px = ax + t * dx - x, py = ay + t * dy - y;
            if (px * px + py * py <= half * half) return true;
        }
        return false;
    };
}

Inside Polygon(std::vector<std::pair<double, double>> points) {
    return [=](double x, double y) {
        bool inside = false;
        for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
            const auto [xi, yi] = points[i];
            const auto [xj, yj] = points[j];
            // Even-odd ray casting to the right. An edge counts when it straddles y and its
            // crossing lies right of x. The strict (yi > y) test is half-open, so a vertex shared
            // by two edges is counted once.
            if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
        }
        return inside;
    };
}

Inside Minus(Inside a, Inside b) {
    return [=](double x, double y) { return a(x, y) && !b(x, y); };
}

Painter::Painter(int width, int height) : width_(width), height_(height), big_(width * kSuper, height * kSuper) {}

void Painter::Fill(const Inside& shape, const Colour& colour) {
    Fill(shape, [&](double, double) { return colour; });
}

void Painter::Fill(const Inside& shape, const Shader& shader) {
    for (int y = 0; y < big_.Height(); ++y) {
        plat::Pixel* row = big_.Row(y);
        // Maps a sample row to the centre of its cell in output pixels: with kSuper 4, big row 5
        // samples y = (5 + 0.5) / 4 = 1.375.
        const double sy = (y + 0.5) / kSuper;
        for (int x = 0; x < big_.Width(); ++x) {
            const double sx = (x + 0.5) / kSuper;
            if (!shape(sx, sy)) continue;
            const Colour c = shader(sx, sy);
            // Shader values outside 0..1 are clamped, so Mix results or overbright colours cannot
            // wrap a byte.
            auto byte = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            row[x] = plat::BlendOver(row[x], plat::Argb(byte(c.a), byte(c.r), byte(c.g), byte(c.b)));
        }
    }
}

plat::Bitmap Painter::Result() const {
    plat::Bitmap out(width_, height_);
    constexpr int kSamples = kSuper * kSuper;
    for (int y = 0; y < height_; ++y)
        for (int x = 0; x < width_; ++x) {
            // Each of the four bytes of a packed pixel is summed on its own, over 16 samples when
            // kSuper is 4.
            unsigned sum[4] = {};
            for (int j = 0; j < kSuper; ++j) {
                const plat::Pixel* row = big_.Row(y * kSuper + j) + x * kSuper;
                for (int i = 0; i < kSuper; ++i)
                    for (int c = 0; c < 4; ++c) sum[c] += (row[i] >> (8 * c)) & 0xFF;
            }
            plat::Pixel p = 0;
            // Adding kSamples / 2 rounds to the nearest value: a sum of 24 over 16 samples gives
            // (24 + 8) / 16 = 2, not 1.
            for (int c = 0; c < 4; ++c) p |= plat::Pixel((sum[c] + kSamples / 2) / kSamples) << (8 * c);
            out.Set(x, y, p);
        }
    return out;
}

}  // namespace skingen
