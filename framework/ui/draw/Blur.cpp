/*
 * Blurs one byte channel of interleaved 4-byte pixels. BoxLine slides a running sum along one
 * line, repeating edge values and rounding through a table, and BoxBlur applies it once across and
 * once down the interleaved rectangle. GaussianBlur instead gathers the rectangle's channel into a
 * packed PlaneBlur, runs the three box radii from BoxWidthsForSigma there and scatters the result
 * into work. BlurBackground calls it per colour byte, the shadow builders on the alpha byte alone.
 */
#include "framework/ui/draw/Blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gfx/Canvas.h"
#include "platform/gfx/ImageCodecs.h"
#include "platform/os/Thread.h"

namespace zkf {

namespace {

constexpr int kPixelBytes = 4;

// floor(sum / (2r + 1) + 0.5) for every possible sum of a box of radius r; the division can
// never tie, so the integer form matches the floating-point one exactly.
std::vector<uint8_t> RoundingTable(int radius) {
    const uint32_t d = uint32_t(2 * radius + 1);
    // A box sums 2r + 1 values of at most 255, so the largest index is 255 d. For r = 1, d = 3, a
    // sum of 4 gives (8 + 3) / 6 = 1 and a sum of 5 gives 13 / 6 = 2.
    std::vector<uint8_t> table(255 * d + 1);
    for (uint32_t s = 0; s < table.size(); ++s) table[s] = uint8_t((2 * s + d) / (2 * d));
    return table;
}

// One box of radius r along n values: in[i * inStep] to out[i * outStep]. Edge values repeat.
void BoxLine(const uint8_t* in, int inStep, uint8_t* out, int outStep, int n, int r, const uint8_t* table) {
    // Indexes outside 0 .. n - 1 read the nearest end value, which is how edge values repeat.
    auto v = [&](int i) -> uint32_t { return in[ptrdiff_t(std::clamp(i, 0, n - 1)) * inStep]; };
    // The start is the window -r - 1 .. r - 1, whose r + 1 positions before the line read v(0).
    // Each step adds v(i + r) and drops v(i - r - 1), so for r = 1 the first step turns -2 .. 0
    // into -1 .. 1.
    uint32_t sum = uint32_t(r + 1) * v(0);
    for (int j = 0; j < r; ++j) sum += v(j);
    // With the box narrower than the line, the work splits into three runs. The first subtracts
    // the repeated first value, the middle reads raw indices, and the last adds the repeated last
    // value.
    if (r < n) {
        const uint32_t first = v(0), last = v(n - 1);
        int i = 0;
        for (; i <= r && i < n; ++i) {
            // The unsigned difference may wrap, but the running sum stays exact because the true
            // window sum is never negative.
            sum += v(i + r) - first;
            out[ptrdiff_t(i) * outStep] = table[sum];
        }
        for (; i < n - r; ++i) {
            sum += uint32_t(in[ptrdiff_t(i + r) * inStep]) - in[ptrdiff_t(i - r - 1) * inStep];
            out[ptrdiff_t(i) * outStep] = table[sum];
        }
        for (; i < n; ++i) {
            sum += last - v(i - r - 1);
            out[ptrdiff_t(i) * outStep] = table[sum];
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        sum += v(i + r) - v(i - r - 1);
        out[ptrdiff_t(i) * outStep] = table[sum];
    }
}

bool ValidRect(int x0, int y0, int width, int height, int stride) {
    // Only the horizontal extent is checked against stride; the buffers must hold y0 + height
    // rows.
    return x0 >= 0 && y0 >= 0 && width > 0 && height > 0 && x0 + width <= stride;
}

void CopyChannelRows(const uint8_t* from, uint8_t* to, int rows, int stride) {
    const size_t count = size_t(rows) * size_t(stride);
    for (size_t i = 0; i < count; ++i) to[i * kPixelBytes] = from[i * kPixelBytes];
}

// The blur on a tightly packed plane: horizontal passes row by row, vertical passes with one
// running sum per column, so both walk memory in order.
class PlaneBlur {
public:
    // a_ holds the plane before and after each box, b_ the horizontal result, and sums_ one
    // running sum per column.
    PlaneBlur(int width, int height) : w_(width), h_(height), a_(size_t(width) * height), b_(a_.size()), sums_(width) {}

    uint8_t* Plane() { return a_.data(); }

    void Run(const std::array<int, 3>& widths) {
        for (int box = 0; box < 3; ++box) {
            // A width w gives radius (w - 1) / 2, so a width of 1 leaves the plane unchanged;
            // sigma 0 is all such boxes. The table is rebuilt only when the radius changes.
            const int r = (widths[size_t(box)] - 1) / 2;
            if (r <= 0) continue;
            if (r != tableRadius_) {
                table_ = RoundingTable(r);
                tableRadius_ = r;
            }
            // The pass runs across from a_ into b_, then down from b_ back into a_, so each box
            // ends where the next begins and where Plane() reads.
            for (int y = 0; y < h_; ++y) BoxLine(Row(a_, y), 1, Row(b_, y), 1, w_, r, table_.data());
            Vertical(r);
        }
    }

private:
    uint8_t* Row(std::vector<uint8_t>& plane, int y) { return plane.data() + size_t(y) * w_; }

    void Vertical(int r) {
        auto row = [&](int y) { return Row(b_, std::clamp(y, 0, h_ - 1)); };
        const uint8_t* first = row(0);
        // This is the same start as BoxLine, per column; row(y - r - 1) then clamps to row 0 for
        // the early rows.
        for (int x = 0; x < w_; ++x) sums_[size_t(x)] = (r + 1) * first[x];
        for (int j = 0; j < r; ++j) {
            const uint8_t* in = row(j);
            for (int x = 0; x < w_; ++x) sums_[size_t(x)] += in[x];
        }
        // floor(sum / d + 0.5) = (2 sum + d) / 2d, never within 1 / 2d of an integer, so a float
        // product (error far below that for d <= 513) truncates to the exact result and vectorises.
        // Signed sums (at most 255 * 513) convert to float in one vector instruction.
        const int32_t d = 2 * r + 1;
        const float inverse = 1.0f / float(2 * d);
        int32_t* sums = sums_.data();
        for (int y = 0; y < h_; ++y) {
            const uint8_t* add = row(y + r);
            const uint8_t* sub = row(y - r - 1);
            uint8_t* out = Row(a_, y);
            for (int x = 0; x < w_; ++x) {
                const int32_t sum = sums[x] + add[x] - sub[x];
                sums[x] = sum;
                // For d = 3 the factor is 1 / 6. A sum of 4 gives 11 / 6 = 1.83, truncated to 1,
                // and a sum of 5 gives 2.17, truncated to 2.
                out[x] = uint8_t(int32_t(float(2 * sum + d) * inverse));
            }
        }
    }

    int w_, h_;
    std::vector<uint8_t> a_, b_;
    std::vector<int32_t> sums_;
    std::vector<uint8_t> table_;
    int tableRadius_ = -1;
};

void SetOpaque(plat::Bitmap& bitmap) {
    const size_t count = size_t(bitmap.Width()) * size_t(bitmap.Height());
    plat::Pixel* p = bitmap.Data();
    for (size_t i = 0; i < count; ++i) p[i] |= 0xFF000000u;
}

int ClampSigma(int sigma) {
    return std::clamp(sigma, 0, kMaxBlurSigma);
}

}  // namespace

// wl is the largest odd width not above sqrt(4 sigma^2 + 1), wu = wl + 2, and m boxes take wl. For
// sigma 2, sqrt(17) floors to 4, made odd gives 3, ideal is (48 - 27 - 36 - 9) / -16 = 1.5, so m =
// 2 and the widths are {3, 3, 5}. Sigma 0 gives {1, 1, 1}.
std::array<int, 3> BoxWidthsForSigma(int sigma) {
    sigma = ClampSigma(sigma);
    const int twelveSigmaSquared = 12 * sigma * sigma;
    int wl = int(std::floor(std::sqrt(double(twelveSigmaSquared / 3 + 1))));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double ideal = double(twelveSigmaSquared - 3 * wl * wl - 12 * wl - 9) / double(-4 * wl - 4);
    const int m = int(ideal + 0.5);
    std::array<int, 3> widths{};
    for (int i = 0; i < 3; ++i) widths[size_t(i)] = i < m ? wl : wu;
    return widths;
}

void BoxBlur(uint8_t* source, uint8_t* work, int x0, int y0, int width, int height, int radius, int stride) {
    if (stride == 0) stride = width;
    if (!ValidRect(x0, y0, width, height, stride) || radius < 0) return;
    // The rows above the rectangle and the columns beside it are copied too, so work matches
    // source there; the vertical pass writes only the rectangle.
    CopyChannelRows(source, work, y0 + height, stride);
    // A radius of 0 gives d = 1 and an identity table, so both passes copy.
    const std::vector<uint8_t> table = RoundingTable(radius);
    const int rowStep = stride * kPixelBytes;
    for (int y = y0; y < y0 + height; ++y) {
        const ptrdiff_t at = (ptrdiff_t(y) * stride + x0) * kPixelBytes;
        BoxLine(work + at, kPixelBytes, source + at, kPixelBytes, width, radius, table.data());
    }
    for (int x = x0; x < x0 + width; ++x) {
        const ptrdiff_t at = (ptrdiff_t(y0) * stride + x) * kPixelBytes;
        BoxLine(source + at, rowStep, work + at, rowStep, height, radius, table.data());
    }
}

void GaussianBlur(uint8_t* source, uint8_t* work, int x0, int y0, int width, int height, int sigma, int stride) {
    if (stride == 0) stride = width;
    if (!ValidRect(x0, y0, width, height, stride)) return;
    // What the three box passes leave outside the rectangle: source's values.
    for (int y = 0; y < y0 + height; ++y) {
        const bool inside = y >= y0;
        for (int x = 0; x < stride; ++x) {
            if (inside && x == x0) x += width;
            if (x >= stride) break;
            const size_t i = (size_t(y) * stride + x) * kPixelBytes;
            work[i] = source[i];
        }
    }
    // The rectangle's channel is gathered into a packed plane allocated for each call; the box
    // passes read and write only that plane.
    PlaneBlur plane(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + (size_t(y0 + y) * stride + x0) * kPixelBytes;
        uint8_t* row = plane.Plane() + size_t(y) * width;
        for (int x = 0; x < width; ++x) row[x] = in[size_t(x) * kPixelBytes];
    }
    plane.Run(BoxWidthsForSigma(sigma));
    for (int y = 0; y < height; ++y) {
        uint8_t* out = work + (size_t(y0 + y) * stride + x0) * kPixelBytes;
        const uint8_t* row = plane.Plane() + size_t(y) * width;
        for (int x = 0; x < width; ++x) out[size_t(x) * kPixelBytes] = row[x];
    }
}

void BlurBackground(plat::Bitmap& layer, const plat::Bitmap* overlay, int sigma, int x, int y, int w, int h,
                    plat::Size panel) {
    if (w == 0 || h == 0) {
        w = panel.width;
        h = panel.height;
    }
    const plat::Rect area =
        plat::Rect{x, y, w, h}.Intersect(plat::Rect{0, 0, panel.width, panel.height}).Intersect(layer.Bounds());
    if (sigma != 0 && !area.Empty()) {
        // work starts as a copy of layer, so the rows below the rectangle, which GaussianBlur does
        // not write, keep the layer's pixels.
        plat::Bitmap work = layer;
        uint8_t* source = layer.Bytes();
        uint8_t* target = work.Bytes();
        const int stride = layer.Width();
        auto blurChannel = [&, sigma](int channel) {
            GaussianBlur(source + channel, target + channel, area.x, area.y, area.w, area.h, sigma, stride);
        };
        if (panel.width <= 1024) {
            // Channels 2, 1 and 0 are red, green and blue; the alpha byte is not blurred but set
            // opaque.
            for (int channel : {2, 1, 0}) blurChannel(channel);
            SetOpaque(work);
        } else {
            // Each thread owns one colour byte of every pixel, and this thread only the alpha
            // bytes meanwhile, so no byte is shared.
            plat::Thread red("blur-red", [&] { blurChannel(2); });
            plat::Thread green("blur-green", [&] { blurChannel(1); });
            plat::Thread blue("blur-blue", [&] { blurChannel(0); });
            uint8_t* bytes = work.Bytes();
            const size_t count = size_t(work.Width()) * size_t(work.Height());
            for (size_t i = 0; i < count; ++i) bytes[i * kPixelBytes + 3] = 255;
            red.Join();
            green.Join();
            blue.Join();
        }
        layer = std::move(work);
    }
    // The overlay goes at the given x, y even when nothing was blurred.
    if (overlay) plat::Canvas(layer).Blend({x, y}, *overlay, overlay->Bounds());
}

plat::Bitmap CreateShadowBitmap(const plat::Bitmap& bitmap, int radius, int darkness, int mode) {
    radius = ClampSigma(radius);
    darkness = std::clamp(darkness, 0, 255);
    // 3 radius of padding goes on every side: 100 x 50 with radius 4 gives 124 x 74, with the
    // image at (12, 12). long long keeps the sum from overflowing int before the size check.
    const long long width = bitmap.Width() + 6LL * radius, height = bitmap.Height() + 6LL * radius;
    if (bitmap.Empty() || !plat::ImageSizeAcceptable(width, height)) return {};
    plat::Bitmap source{int(width), int(height)};
    if (mode == 0 || mode == 1) {
        for (int y = 0; y < bitmap.Height(); ++y) {
            const plat::Pixel* in = bitmap.Row(y);
            plat::Pixel* out = source.Row(y + 3 * radius) + 3 * radius;
            for (int x = 0; x < bitmap.Width(); ++x) {
                const plat::Pixel p = in[x];
                // Mode 1 divides by 765 = 3 x 255, so a white pixel at darkness 192 gets alpha
                // 192.
                const unsigned alpha = mode == 0 ? plat::AlphaOf(p) * unsigned(darkness) / 255
                                                 : (unsigned(plat::RedOf(p)) + plat::GreenOf(p) + plat::BlueOf(p)) *
                                                       unsigned(darkness) / 765;
                out[x] = alpha << 24;
            }
        }
    }
    plat::Bitmap work{int(width), int(height)};
    GaussianBlur(source.Bytes() + 3, work.Bytes() + 3, 0, 0, int(width), int(height), radius, int(width));
    return work;
}

plat::Bitmap CreateRectShadowBitmap(int width, int height, int radius, uint8_t alpha) {
    radius = ClampSigma(radius);
    const long long fullW = width + 6LL * radius, fullH = height + 6LL * radius;
    if (width <= 0 || height <= 0 || !plat::ImageSizeAcceptable(fullW, fullH)) return {};
    plat::Bitmap source{int(fullW), int(fullH)};
    for (int y = 0; y < height; ++y) {
        plat::Pixel* row = source.Row(y + 3 * radius) + 3 * radius;
        std::fill(row, row + width, plat::Pixel(alpha) << 24);
    }
    plat::Bitmap work{int(fullW), int(fullH)};
    GaussianBlur(source.Bytes() + 3, work.Bytes() + 3, 0, 0, int(fullW), int(fullH), radius, int(fullW));
    return work;
}

}  // namespace zkf
