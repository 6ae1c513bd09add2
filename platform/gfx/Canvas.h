#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Font.h"
#include "platform/gfx/Region.h"

namespace plat {

enum class PenStyle { Solid, Dash, Dot, DashDot, Null };

struct Pen {
    PenStyle style = PenStyle::Solid;
    int width = 1;  // 1 to 3; styled pens wider than 1 draw solid, as on the original
    Pixel color = Rgb(0, 0, 0);
};

struct Brush {
    bool null = false;
    Pixel color = Rgb(255, 255, 255);
};

enum class RasterOp { Copy, Xor };
enum class BackgroundMode { Transparent, Opaque };

// Draws into one bitmap through a clip region. Every operation clips to the clip region and to
// the target's bounds, and every blit also to its source's bounds.
class Canvas {
public:
    explicit Canvas(Bitmap& target) : target_(&target) {}

    Bitmap& Target() { return *target_; }
    void SetTarget(Bitmap& target) { target_ = &target; }

    // Clipping. Without a clip region the whole target is drawable.
    void ClearClip() { clip_.reset(); }
    void SetClip(const Region& region) { clip_ = region; }
    bool HasClip() const { return clip_.has_value(); }
    // Combines r with the current clip (the whole target when there is none).
    void CombineClip(const Rect& r, RegionMode mode);
    Region EffectiveClip() const;

    // Blits. dst is the top-left corner in the target; srcRect the part of the source.
    void Copy(Point dst, const Bitmap& src, const Rect& srcRect);
    void Copy(Point dst, const Bitmap& src) { Copy(dst, src, src.Bounds()); }
    // Source-over with the source's premultiplied alpha (unless perPixelAlpha is false, which
    // treats the source as opaque) scaled by constantAlpha.
    void Blend(Point dst, const Bitmap& src, const Rect& srcRect, uint8_t constantAlpha = 255,
               bool perPixelAlpha = true);
    // The same, stretched to dstRect with the nearest source pixel.
    void BlendStretched(const Rect& dstRect, const Bitmap& src, const Rect& srcRect, uint8_t constantAlpha = 255,
                        bool perPixelAlpha = true);

    // Replaces the pixels of r (XORs them in XOR mode).
    void FillRect(const Rect& r, Pixel color);
    // Blends a colour with constant alpha over r.
    void FillBlend(const Rect& r, Pixel color, uint8_t alpha);

    // Pen, brush and raster operation used by the shape and line operations.
    void SetPen(const Pen& pen) { pen_ = pen; }
    const Pen& GetPen() const { return pen_; }
    void SetBrush(const Brush& brush) { brush_ = brush; }
    void SetRasterOp(RasterOp op) { rop_ = op; }

    // Shapes (aliased): the pen outlines inside the rectangle, the brush fills the rest.
    void DrawRectangle(const Rect& r);
    void DrawRoundRect(const Rect& r, int ellipseWidth, int ellipseHeight);
    void DrawEllipse(const Rect& r);
    // Lines exclude their end point, so joined segments touch each pixel once.
    void MoveTo(Point p) { current_ = p; }
    void LineTo(Point p);
    void Polyline(const std::vector<Point>& points);
    Point CurrentPosition() const { return current_; }

    // Text.
    void SetFont(FontPtr font) { font_ = std::move(font); }
    const FontPtr& GetFont() const { return font_; }
    void SetTextColor(Pixel color) { textColor_ = color; }
    void SetBackgroundMode(BackgroundMode mode) { bkMode_ = mode; }
    void SetBackgroundColor(Pixel color) { bkColor_ = color; }
    // Draws text in rect with TextFormat flags; returns the height of the text. With
    // TextFormat::CalcRect nothing is drawn and rect is set to the area the text needs.
    int DrawText(std::u32string_view text, Rect& rect, uint32_t format);
    int DrawText(std::u32string_view text, const Rect& rect, uint32_t format);
    Size TextExtent(std::u32string_view text);

private:
    std::vector<Rect> ClipRects(const Rect& area) const;
    void PutPixel(int x, int y, Pixel color, const std::vector<Rect>& clips);
    void FillSpan(int y, int x0, int x1, Pixel color, const std::vector<Rect>& clips);
    void DrawRoundedShape(const Rect& r, double rx, double ry);
    void DrawStraightLine(Point from, int length, bool horizontal, int direction, const std::vector<Rect>& clips);
    void DrawGlyph(const Glyph& g, int penX, int baseline, const std::vector<Rect>& clips);
    bool PenDrawsAt(int step) const;

    Bitmap* target_;
    std::optional<Region> clip_;
    Pen pen_;
    Brush brush_;
    RasterOp rop_ = RasterOp::Copy;
    Point current_;
    FontPtr font_;
    Pixel textColor_ = Rgb(0, 0, 0);
    Pixel bkColor_ = Rgb(255, 255, 255);
    BackgroundMode bkMode_ = BackgroundMode::Transparent;
};

}  // namespace plat
