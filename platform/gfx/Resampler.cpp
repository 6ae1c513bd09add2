/*
 * Scales a bitmap with a separable bicubic filter. ComputeTaps builds one weight list per output
 * column and one per output row. A horizontal pass filters every source row into a float buffer,
 * and a vertical pass filters that buffer's columns into the result. Sample indices outside the
 * source are clamped to the edge, so border pixels repeat. Channels stay premultiplied throughout
 * and are rounded and clamped only when the final pixel is packed.
 */
#include "platform/gfx/Resampler.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace plat {
namespace {

// Bicubic kernel with a = -0.5 (Catmull-Rom).
double Cubic(double x) {
    constexpr double a = -0.5;
    x = std::fabs(x);
    // The kernel is 1 at 0, 0 at every other integer and 0 from 2 on, so four source samples
    // contribute when the image is not shrunk.
    if (x < 1) return ((a + 2) * x - (a + 3)) * x * x + 1;
    if (x < 2) return (((x - 5) * x + 8) * x - 4) * a;
    return 0;
}

struct Taps {
    int first = 0;
    std::vector<float> weights;
};

// Weights of the source samples for each output position along one axis; indices past the
// edges are clamped by the caller.
std::vector<Taps> ComputeTaps(int srcSize, int dstSize) {
    std::vector<Taps> taps(static_cast<size_t>(dstSize));
    double scale = double(srcSize) / dstSize;
    // Shrinking 200 to 100 gives scale 2, so the kernel is stretched twice as wide: i = 0 has
    // center 0.5 and taps -3 to 4, eight samples, with -3 to -1 clamped to 0 later.
    double widen = std::max(1.0, scale);
    double support = 2.0 * widen;
    for (int i = 0; i < dstSize; ++i) {
        // Maps output pixel centres onto source coordinates; enlarging 100 to 200 puts i = 0 at
        // -0.25, with taps -2 to 1.
        double center = (i + 0.5) * scale - 0.5;
        int first = int(std::ceil(center - support));
        int last = int(std::floor(center + support));
        Taps& t = taps[size_t(i)];
        t.first = first;
        double sum = 0;
        for (int j = first; j <= last; ++j) {
            double w = Cubic((j - center) / widen);
            t.weights.push_back(float(w));
            sum += w;
        }
        // Normalising makes the weights sum to 1, so a flat colour keeps its value; taps past the
        // edge keep their weight and fall on the clamped edge sample.
        if (sum != 0)
            for (float& w : t.weights) w = float(w / sum);
    }
    return taps;
}

uint32_t ToChannel(float v) {
    if (v <= 0) return 0;
    if (v >= 255) return 255;
    // Rounds half up after the range checks.
    return uint32_t(v + 0.5f);
}

}  // namespace

Bitmap ResizeBicubic(const Bitmap& src, int width, int height) {
    // An empty source or a non-positive target size yields an empty Bitmap before any taps are
    // built.
    if (src.Empty() || width <= 0 || height <= 0) return Bitmap();
    std::vector<Taps> xt = ComputeTaps(src.Width(), width);
    std::vector<Taps> yt = ComputeTaps(src.Height(), height);
    // Horizontal pass into float rows (4 channels per pixel).
    std::vector<float> mid(size_t(width) * src.Height() * 4);
    for (int y = 0; y < src.Height(); ++y) {
        const Pixel* row = src.Row(y);
        // mid holds one row of width pixels per source row, four floats each, so row y starts at y
        // * width * 4.
        float* out = mid.data() + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const Taps& t = xt[size_t(x)];
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                int sx = std::clamp(t.first + int(k), 0, src.Width() - 1);
                Pixel p = row[sx];
                float w = t.weights[k];
                acc[0] += w * float(p & 0xFF);
                acc[1] += w * float((p >> 8) & 0xFF);
                acc[2] += w * float((p >> 16) & 0xFF);
                acc[3] += w * float(p >> 24);
            }
            std::copy(acc, acc + 4, out + size_t(x) * 4);
        }
    }
    // The vertical pass reads column x of mid at the source rows chosen by yt.
    Bitmap dst(width, height);
    for (int y = 0; y < height; ++y) {
        const Taps& t = yt[size_t(y)];
        Pixel* out = dst.Row(y);
        for (int x = 0; x < width; ++x) {
            float acc[4] = {0, 0, 0, 0};
            for (size_t k = 0; k < t.weights.size(); ++k) {
                int sy = std::clamp(t.first + int(k), 0, src.Height() - 1);
                const float* p = mid.data() + (size_t(sy) * width + x) * 4;
                float w = t.weights[k];
                for (int c = 0; c < 4; ++c) acc[c] += w * p[c];
            }
            // Ringing may push a colour past its alpha; clamping keeps the pixel premultiplied.
            uint32_t a = ToChannel(acc[3]);
            uint32_t b = std::min(ToChannel(acc[0]), a), g = std::min(ToChannel(acc[1]), a),
                     r = std::min(ToChannel(acc[2]), a);
            // acc[0] goes to the low byte and alpha to the top byte, matching how the horizontal
            // pass unpacked the source.
            out[x] = (a << 24) | (r << 16) | (g << 8) | b;
        }
    }
    return dst;
}

}  // namespace plat
