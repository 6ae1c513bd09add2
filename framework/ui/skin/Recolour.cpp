/*
 * Recolours premultiplied ARGB pixels toward a target colour. ToHsv splits the target's RGB into
 * value, saturation and a hue held as a sextant index plus a fraction. Shade rebuilds each pixel
 * from three parts: the target's hue, its own saturation times the target's, and its own
 * brightness times the target's value, all scaled by the target alpha. Silhouette handles a zero
 * target alpha by filling the pixel's own alpha with the target RGB. Recolour works out the HSV
 * split once for the whole bitmap, while RecolourPixel works it out on every call.
 */
#include "framework/ui/skin/Recolour.h"

#include <algorithm>
#include <cmath>

namespace zkf {

namespace {

// The target's hue as a sextant 0 to 5 and the fraction f within it; v and s run from 0 to 1.
struct TargetHsv {
    double v = 0, s = 0, f = 0;
    int sextant = 0;
};

// Hexcone RGB to HSV on the target's three colour bytes; the alpha byte plays no part.
TargetHsv ToHsv(uint32_t argb) {
    const double r = ((argb >> 16) & 0xFF) / 255.0, g = ((argb >> 8) & 0xFF) / 255.0, b = (argb & 0xFF) / 255.0;
    TargetHsv t;
    t.v = std::max({r, g, b});
    const double delta = t.v - std::min({r, g, b});
    t.s = t.v == 0 ? 0 : delta / t.v;
    // A grey target (delta 0) returns here with sextant 0 and f 0, which also keeps the divisions
    // by delta below from running.
    if (t.s == 0) return t;
    const double rr = (t.v - r) / delta, gg = (t.v - g) / delta, bb = (t.v - b) / delta;
    // h is in sextant units: a red maximum gives -1 to 1, green 1 to 3, blue 3 to 5. Example: pure
    // green gives rr 1, gg 0, bb 1, so h = 2 + 1 - 1 = 2, sextant 2, f 0.
    double h = r == t.v ? bb - gg : g == t.v ? 2 + rr - bb : 4 + gg - rr;
    if (h < 0) h += 6;
    // Keeps the sextant within 0 to 5 when the wrap lands exactly on 6.
    if (h >= 6) h = 0;
    t.sextant = int(std::floor(h));
    t.f = h - std::floor(h);
    return t;
}

plat::Pixel Shade(plat::Pixel p, uint32_t argb, const TargetHsv& t) {
    const unsigned a = plat::AlphaOf(p);
    const unsigned targetA = argb >> 24;
    // Each channel scaled to 0 to 1 and multiplied once more by the pixel's alpha fraction, so
    // fainter pixels give lower source values.
    const double c[3] = {plat::RedOf(p) * double(a) / 255 / 255, plat::GreenOf(p) * double(a) / 255 / 255,
                         plat::BlueOf(p) * double(a) / 255 / 255};
    const double m = std::max({c[0], c[1], c[2]});
    const double lo = std::min({c[0], c[1], c[2]});
    // Source saturation times the target's; a grey source (m == lo) or a grey target gives 0 and
    // takes the grey branch.
    const double s = (m == 0 ? 0 : (m - lo) / m) * t.s;
    const double v = t.v * m;
    double rgb[3];
    if (s == 0) {
        // A grey result is the mean source level times twice the target value, capped at 0.9.
        // Example: mean 0.3 with v 1 gives 0.6, and mean 0.5 gives 0.9 rather than 1.0.
        const double grey = std::min(0.9, (c[0] + c[1] + c[2]) / 3 * t.v * 2);
        rgb[0] = rgb[1] = rgb[2] = grey;
    } else {
        // The HSV-to-RGB intermediates. For the target's sextant, kOrder picks which of v, p0, q,
        // u (indices 0 to 3) each of R, G and B takes.
        const double p0 = v * (1 - s), q = v * (1 - s * t.f), u = v * (1 - s * (1 - t.f));
        static constexpr int kOrder[6][3] = {{0, 3, 1}, {2, 0, 1}, {1, 0, 3}, {1, 2, 0}, {3, 1, 0}, {0, 1, 2}};
        const double values[4] = {v, p0, q, u};
        for (int i = 0; i < 3; ++i) rgb[i] = values[kOrder[t.sextant][i]];
    }
    // Source alpha scaled by target alpha; e.g. a 200 with target 128 gives 200 * 128 / 255 = 100.
    const unsigned newAlpha = a * targetA / 255;
    uint32_t out = newAlpha << 24;
    for (int i = 0; i < 3; ++i) {
        // A channel above its alpha is not premultiplied colour; clamping keeps blends exact.
        const unsigned channel = std::min(unsigned(rgb[i] * targetA), newAlpha);
        // Shifts of 16, 8 and 0 place R, G and B.
        out |= channel << (16 - 8 * i);
    }
    return out;
}

// Keeps only the pixel's alpha and fills it, premultiplied, with the target RGB; e.g. alpha 128
// with red 255 gives a red channel of 128.
plat::Pixel Silhouette(plat::Pixel p, uint32_t argb) {
    const unsigned a = plat::AlphaOf(p);
    const unsigned r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return a << 24 | (a * r / 255) << 16 | (a * g / 255) << 8 | (a * b / 255);
}

}  // namespace

plat::Pixel RecolourPixel(plat::Pixel pixel, uint32_t argb) {
    // A zero target alpha selects the silhouette, not a transparent result.
    if ((argb >> 24) == 0) return Silhouette(pixel, argb);
    return Shade(pixel, argb, ToHsv(argb));
}

void Recolour(plat::Bitmap& bitmap, uint32_t argb) {
    const bool silhouette = (argb >> 24) == 0;
    // Worked out once before the loop, and even when the silhouette path will not use it.
    const TargetHsv target = ToHsv(argb);
    for (int y = 0; y < bitmap.Height(); ++y) {
        plat::Pixel* row = bitmap.Row(y);
        for (int x = 0; x < bitmap.Width(); ++x)
            row[x] = silhouette ? Silhouette(row[x], argb) : Shade(row[x], argb, target);
    }
}

}  // namespace zkf
