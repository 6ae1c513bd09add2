/*
 * Rasterises into one target bitmap. Each operation first turns its area into clip rectangles
 * through ClipRects and writes only inside them. Blits map each clip piece back to source
 * coordinates. Shapes are drawn row by row as spans between an outer and an inner rounded outline.
 * Lines follow an integer Bresenham walk whose step index drives the dash pattern. Text is laid
 * out by TextLayout, and glyph coverage is blended in the text colour. Pen, brush, raster op,
 * current position, font and colours are state set beforehand and read by each call.
 */
#include "platform/gfx/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/gfx/PixelOps.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace plat {

void Canvas::CombineClip(const Rect& r, RegionMode mode) {
    // With no clip, combining starts from the full target rather than from an empty region.
    Region base = clip_ ? *clip_ : Region(target_->Bounds());
    base.Combine(Region(r), mode);
    clip_ = std::move(base);
}

Region Canvas::EffectiveClip() const {
    Region r = clip_ ? *clip_ : Region(target_->Bounds());
    // A stored clip may reach outside the target, since SetClip accepts any region, so it is
    // trimmed here.
    r.IntersectWith(target_->Bounds());
    return r;
}

// Returns the drawable pieces of area; an empty result lets callers skip all work.
std::vector<Rect> Canvas::ClipRects(const Rect& area) const {
    std::vector<Rect> out;
    Rect a = area.Intersect(target_->Bounds());
    if (a.Empty()) return out;
    if (!clip_) {
        out.push_back(a);
        return out;
    }
    for (const Rect& c : clip_->Rects()) {
        Rect i = c.Intersect(a);
        if (!i.Empty()) out.push_back(i);
    }
    return out;
}

void Canvas::Copy(Point dst, const Bitmap& src, const Rect& srcRect) {
    Rect s = srcRect.Intersect(src.Bounds());
    if (s.Empty()) return;
    // Shifting the destination by what the source clip removed keeps pixels aligned.
    Rect d{dst.x + (s.x - srcRect.x), dst.y + (s.y - srcRect.y), s.w, s.h};
    for (const Rect& c : ClipRects(d)) {
        // A clip piece's offset within d carries over to the source: a piece starting 3 pixels
        // right of d reads 3 pixels right of s.
        int sx = s.x + (c.x - d.x), sy = s.y + (c.y - d.y);
        // Moving content down within one bitmap copies the rows bottom-up so none is overwritten
        // before it is read.
        bool bottomUp = &src == target_ && c.y > sy;
        for (int i = 0; i < c.h; ++i) {
            int y = bottomUp ? c.h - 1 - i : i;
            // memmove rather than memcpy because a copy within one bitmap can overlap inside a row
            // when moving sideways.
            std::memmove(target_->Row(c.y + y) + c.x, src.Row(sy + y) + sx, size_t(c.w) * sizeof(Pixel));
        }
    }
}

void Canvas::Blend(Point dst, const Bitmap& src, const Rect& srcRect, uint8_t constantAlpha, bool perPixelAlpha) {
    // Zero constant alpha draws nothing, so nothing is clipped or read.
    if (constantAlpha == 0) return;
    Rect s = srcRect.Intersect(src.Bounds());
    if (s.Empty()) return;
    Rect d{dst.x + (s.x - srcRect.x), dst.y + (s.y - srcRect.y), s.w, s.h};
    for (const Rect& c : ClipRects(d)) {
        int sx = s.x + (c.x - d.x), sy = s.y + (c.y - d.y);
        for (int y = 0; y < c.h; ++y) {
            BlendRow(target_->Row(c.y + y) + c.x, src.Row(sy + y) + sx, c.w, constantAlpha, !perPixelAlpha);
        }
    }
}

void Canvas::BlendStretched(const Rect& dstRect, const Bitmap& src, const Rect& srcRect, uint8_t constantAlpha,
                            bool perPixelAlpha) {
    if (constantAlpha == 0 || dstRect.Empty() || srcRect.Empty()) return;
    // Equal sizes need no sampling, so the unstretched Blend does the work.
    if (dstRect.w == srcRect.w && dstRect.h == srcRect.h) {
        Blend({dstRect.x, dstRect.y}, src, srcRect, constantAlpha, perPixelAlpha);
        return;
    }
    for (const Rect& c : ClipRects(dstRect)) {
        std::vector<int> columns(size_t(c.w));
        bool columnsValid = true;
        for (int x = 0; x < c.w; ++x) {
            // Sample at the centre of each destination pixel.
            long long rel = 2LL * (c.x + x - dstRect.x) + 1;
            // For example, stretching 4 source columns to 8 and taking destination offset 3 gives
            // rel 7 and 7*4/16 = 1, so every source column covers two destination columns.
            columns[size_t(x)] = srcRect.x + int(rel * srcRect.w / (2LL * dstRect.w));
            // A srcRect reaching outside the source gives out-of-range columns; that turns off the
            // opaque path, and those pixels are skipped below.
            if (columns[size_t(x)] < 0 || columns[size_t(x)] >= src.Width()) columnsValid = false;
        }
        // An opaque copy (the layout view's previews) writes every pixel from the source alone, so
        // a destination row sampling the same source row as the one above is that row again.
        const bool opaque = !perPixelAlpha && constantAlpha == 255 && columnsValid;
        int previousSy = -1;
        const Pixel* previousOut = nullptr;
        for (int y = 0; y < c.h; ++y) {
            long long rel = 2LL * (c.y + y - dstRect.y) + 1;
            int sy = srcRect.y + int(rel * srcRect.h / (2LL * dstRect.h));
            // Rows that sample outside the source leave the destination untouched.
            if (sy < 0 || sy >= src.Height()) continue;
            const Pixel* in = src.Row(sy);
            Pixel* out = target_->Row(c.y + y) + c.x;
            if (opaque) {
                if (sy == previousSy) {
                    // Repeats the row already written above instead of sampling again; this is
                    // valid because the opaque result depends on the source alone.
                    std::memcpy(out, previousOut, size_t(c.w) * sizeof(Pixel));
                } else {
                    // Setting the alpha byte to 255 treats the source as opaque, as perPixelAlpha
                    // false asks.
                    for (int x = 0; x < c.w; ++x) out[x] = in[columns[size_t(x)]] | 0xFF000000u;
                    previousSy = sy;
                    previousOut = out;
                }
                continue;
            }
            for (int x = 0; x < c.w; ++x) {
                int sx = columns[size_t(x)];
                if (!columnsValid && (sx < 0 || sx >= src.Width())) continue;
                Pixel p = perPixelAlpha ? in[sx] : (in[sx] | 0xFF000000u);
                // At full constant alpha the scaling is skipped.
                out[x] = BlendOver(out[x], constantAlpha == 255 ? p : ScalePixel(p, constantAlpha));
            }
        }
    }
}

void Canvas::FillRect(const Rect& r, Pixel color) {
    // FillSpan applies the raster op, so in XOR mode this flips colour bits rather than replacing
    // pixels.
    for (const Rect& c : ClipRects(r))
        for (int y = c.y; y < c.Bottom(); ++y) FillSpan(y, c.x, c.Right(), color, {c});
}

void Canvas::FillBlend(const Rect& r, Pixel color, uint8_t alpha) {
    Pixel p = ScalePixel(color, alpha);
    const bool opaque = (p >> 24) == 255;  // the panel's white list grounds: a plain fill
    for (const Rect& c : ClipRects(r))
        for (int y = c.y; y < c.Bottom(); ++y) {
            Pixel* row = target_->Row(y);
            // An opaque colour replaces the pixel under source-over anyway, so a plain fill gives
            // the same result.
            if (opaque)
                std::fill(row + c.x, row + c.Right(), p);
            else
                for (int x = c.x; x < c.Right(); ++x) row[x] = BlendOver(row[x], p);
        }
}

void Canvas::FillSpan(int y, int x0, int x1, Pixel color, const std::vector<Rect>& clips) {
    Pixel* row = target_->Row(y);
    for (const Rect& c : clips) {
        // Each clip piece is tested for the row; when the clamped a is at or past b, the loops do
        // nothing.
        if (y < c.y || y >= c.Bottom()) continue;
        int a = std::max(x0, c.x), b = std::min(x1, c.Right());
        // XOR leaves alpha unchanged, and drawing the same XOR span twice restores the original
        // pixels.
        if (rop_ == RasterOp::Xor)
            for (int x = a; x < b; ++x) row[x] ^= (color & 0x00FFFFFFu);
        else
            for (int x = a; x < b; ++x) row[x] = color;
    }
}

void Canvas::PutPixel(int x, int y, Pixel color, const std::vector<Rect>& clips) {
    for (const Rect& c : clips)
        if (c.Contains(Point{x, y})) {
            Pixel& p = target_->Row(y)[x];
            p = rop_ == RasterOp::Xor ? (p ^ (color & 0x00FFFFFFu)) : color;
            return;
        }
}

void Canvas::DrawRectangle(const Rect& r) {
    DrawRoundedShape(r, 0, 0);
}

void Canvas::DrawRoundRect(const Rect& r, int ellipseWidth, int ellipseHeight) {
    // Radii are half the corner ellipse size, capped at the rectangle, so an ellipse wider than r
    // makes its ends fully round.
    DrawRoundedShape(r, std::min(ellipseWidth, r.w) / 2.0, std::min(ellipseHeight, r.h) / 2.0);
}

void Canvas::DrawEllipse(const Rect& r) {
    DrawRoundedShape(r, r.w / 2.0, r.h / 2.0);
}

namespace {

// Horizontal extent of a rectangle with elliptic corners (radii rx, ry) on pixel row y.
bool ShapeSpan(const Rect& r, double rx, double ry, int y, int& x0, int& x1) {
    // An empty rect or a row outside it has no span.
    if (r.Empty() || y < r.y || y >= r.Bottom()) return false;
    // Measures from the top of r to the pixel row's centre.
    double yc = y + 0.5 - r.y;
    double inset = 0;
    if (ry > 0 && rx > 0) {
        double dy = 0;
        // Only rows within ry of the top or bottom are inset; the middle rows span the full width.
        if (yc < ry)
            dy = (ry - yc) / ry;
        else if (yc > r.h - ry)
            dy = (yc - (r.h - ry)) / ry;
        // From the ellipse equation: rx = ry = 10 with a row centre 5 from the top gives dy 0.5
        // and inset 10*(1-0.866) = 1.34.
        inset = rx * (1.0 - std::sqrt(std::max(0.0, 1.0 - dy * dy)));
    }
    // Rounding the inset to whole pixels is what makes the shapes aliased.
    int in = int(std::lround(inset));
    x0 = r.x + in;
    x1 = r.Right() - in;
    // Returns false where the insets meet or cross, as at the very tips of a thin ellipse.
    return x1 > x0;
}

}  // namespace

void Canvas::DrawRoundedShape(const Rect& r, double rx, double ry) {
    if (r.Empty()) return;
    std::vector<Rect> clips = ClipRects(r);
    if (clips.empty()) return;
    // A Null style or a width of 0 or less draws no outline, only the brush.
    bool pen = pen_.style != PenStyle::Null && pen_.width > 0;
    int pw = pen ? std::max(1, pen_.width) : 0;
    // The inner shape is the outline's inside: a width-2 pen on 10x10 at the origin leaves 2,2
    // 6x6, with the corner radii shrunk by the same width.
    Rect inner{r.x + pw, r.y + pw, r.w - 2 * pw, r.h - 2 * pw};
    double irx = std::max(0.0, rx - pw), iry = std::max(0.0, ry - pw);
    // Only the rows that can show: a shape far larger than the target costs what is visible.
    int top = clips.front().y, bottom = clips.front().Bottom();
    for (const Rect& c : clips) {
        top = std::min(top, c.y);
        bottom = std::max(bottom, c.Bottom());
    }
    for (int y = top; y < bottom; ++y) {
        int o0, o1, i0, i1;
        if (!ShapeSpan(r, rx, ry, y, o0, o1)) continue;
        bool hasInner = ShapeSpan(inner, irx, iry, y, i0, i1);
        // Rows with no inner span, such as the top and bottom pen bands or a shape thinner than
        // twice the pen, are all outline, or all brush without a pen.
        if (!hasInner) {
            if (pen)
                FillSpan(y, o0, o1, pen_.color, clips);
            else if (!brush_.null)
                FillSpan(y, o0, o1, brush_.color, clips);
            continue;
        }
        if (!brush_.null) FillSpan(y, i0, i1, brush_.color, clips);
        if (pen) {
            FillSpan(y, o0, i0, pen_.color, clips);
            FillSpan(y, i1, o1, pen_.color, clips);
        } else if (!brush_.null) {
            FillSpan(y, o0, i0, brush_.color, clips);
            FillSpan(y, i1, o1, brush_.color, clips);
        }
    }
}

// Dash patterns of the original's cosmetic pens, in pixels on and off.
bool Canvas::PenDrawsAt(int step) const {
    if (pen_.width > 1) return true;
    switch (pen_.style) {
        case PenStyle::Dash:
            // A 24-step period with 18 pixels on and 6 off; the dot style is 3 on and 3 off.
            return step % 24 < 18;
        case PenStyle::Dot:
            return step % 6 < 3;
        case PenStyle::DashDot: {
            int s = step % 24;
            // Dash 9, gap 6, dot 3, gap 6, in a 24-step period.
            return s < 9 || (s >= 15 && s < 18);
        }
        default:
            return true;
    }
}

void Canvas::LineTo(Point p) {
    Point from = current_;
    // The current position moves even with a Null pen, so the next LineTo starts from p.
    current_ = p;
    if (pen_.style == PenStyle::Null) return;
    int pw = std::max(1, pen_.width);
    // lo centres a thick pen on the line: width 3 gives -1 and covers x-1 to x+1, while width 2
    // gives 0 and covers x to x+1.
    int lo = -(pw - 1) / 2;
    // area bounds every pixel the pen can touch, so a line wholly outside the clip returns at
    // once.
    Rect area = Rect::FromEdges(std::min(from.x, p.x) + lo, std::min(from.y, p.y) + lo, std::max(from.x, p.x) + lo + pw,
                                std::max(from.y, p.y) + lo + pw);
    std::vector<Rect> clips = ClipRects(area);
    if (clips.empty()) return;
    // dy is kept negative, as the integer Bresenham error term balances x steps against y steps.
    int dx = std::abs(p.x - from.x), dy = -std::abs(p.y - from.y);
    int sx = from.x < p.x ? 1 : -1, sy = from.y < p.y ? 1 : -1;
    if (dx == 0 || dy == 0) {
        // A zero-length line (from equal to p) lands here with length 0 and draws nothing.
        DrawStraightLine(from, dx == 0 ? -dy : dx, dy == 0, dy == 0 ? sx : sy, clips);
        return;
    }
    int err = dx + dy, x = from.x, y = from.y;
    for (int step = 0; x != p.x || y != p.y; ++step) {
        // The step index counts every pixel of the walk, so dashes keep their phase even where
        // pixels are clipped away.
        if (PenDrawsAt(step)) {
            for (int oy = 0; oy < pw; ++oy)
                for (int ox = 0; ox < pw; ++ox) PutPixel(x + lo + ox, y + lo + oy, pen_.color, clips);
        }
        int e2 = 2 * err;
        // Comparing twice the error with dy and dx picks an x step, a y step, or both for a
        // diagonal move.
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// A horizontal or vertical line of `length` steps: the same pixels and dash phase as the
// general walk, but only the steps whose pen can reach a visible pixel are visited, so a guide
// far longer than the target costs what shows.
void Canvas::DrawStraightLine(Point from, int length, bool horizontal, int direction, const std::vector<Rect>& clips) {
    int pw = std::max(1, pen_.width);
    int lo = -(pw - 1) / 2;
    Rect visible = clips.front();
    // The union is a bounding box; steps inside it but outside every clip piece are still visited,
    // and PutPixel rejects them.
    for (const Rect& c : clips) visible = visible.Union(c);
    long long start = horizontal ? from.x : from.y;
    // lowest is the smallest coordinate along the axis whose pen square still reaches the visible
    // box; highest is the largest.
    long long lowest = (horizontal ? visible.x : visible.y) - lo - (pw - 1);
    long long highest = (horizontal ? visible.Right() : visible.Bottom()) - 1 - lo;
    // Converted to step numbers for either direction: start 100, direction -1, visible 0 to 49 and
    // pen 1 give first 51 and last 100, later capped to length-1.
    long long first = direction > 0 ? lowest - start : start - highest;
    long long last = direction > 0 ? highest - start : start - lowest;
    first = std::max(first, 0LL);
    // The cap at length-1 excludes the end point, as in LineTo.
    last = std::min(last, (long long)length - 1);
    for (long long step = first; step <= last; ++step) {
        // Using the true step index keeps dashes where the unclipped walk would place them.
        if (!PenDrawsAt(int(step))) continue;
        int along = int(start + direction * step);
        int x = horizontal ? along : from.x, y = horizontal ? from.y : along;
        for (int oy = 0; oy < pw; ++oy)
            for (int ox = 0; ox < pw; ++ox) PutPixel(x + lo + ox, y + lo + oy, pen_.color, clips);
    }
}

void Canvas::Polyline(const std::vector<Point>& points) {
    if (points.empty()) return;
    // Saves and restores the current position, so MoveTo/LineTo state is unaffected; a single
    // point draws nothing.
    Point saved = current_;
    current_ = points.front();
    for (size_t i = 1; i < points.size(); ++i) LineTo(points[i]);
    current_ = saved;
}

void Canvas::DrawGlyph(const Glyph& g, int penX, int baseline, const std::vector<Rect>& clips) {
    // The glyph box starts g.left right of the pen and g.top above the baseline.
    Rect box{penX + g.left, baseline - g.top, g.width, g.height};
    for (const Rect& c : clips) {
        Rect i = box.Intersect(c);
        for (int y = i.y; y < i.Bottom(); ++y) {
            // Coverage rows are g.width bytes wide; the offsets select the clipped part of the
            // glyph.
            const uint8_t* cov = g.coverage.data() + size_t(y - box.y) * size_t(g.width) + (i.x - box.x);
            Pixel* out = target_->Row(y) + i.x;
            // Zero coverage is skipped, and partial coverage scales the text colour before
            // blending, which gives smooth edges.
            for (int x = 0; x < i.w; ++x)
                if (cov[x]) out[x] = BlendOver(out[x], ScalePixel(textColor_, cov[x]));
        }
    }
}

int Canvas::DrawText(std::u32string_view text, Rect& rect, uint32_t format) {
    // Without a font, nothing is drawn and the height is 0.
    if (!font_) return 0;
    TextLayoutResult layout = TextLayout::Compute(*font_, text, rect, format);
    // CalcRect keeps rect's position and only sets its size.
    if (format & TextFormat::CalcRect) {
        rect.w = layout.bounds.w;
        rect.h = layout.bounds.h;
        return layout.bounds.h;
    }
    // NoClip lets text run outside rect while still staying within the target and the clip.
    Rect area = (format & TextFormat::NoClip) ? target_->Bounds() : rect;
    std::vector<Rect> clips = ClipRects(area);
    if (clips.empty()) return layout.bounds.h;
    std::vector<const Glyph*> glyphs;
    for (const TextLine& line : layout.lines) {
        // An opaque background fills each line's box, from its ascent down one font height and
        // line.width wide, before any glyphs are drawn.
        if (bkMode_ == BackgroundMode::Opaque) {
            Rect box{line.x, line.baseline - font_->Ascent(), line.width, font_->Height()};
            for (const Rect& c : clips) {
                Rect i = box.Intersect(c);
                for (int y = i.y; y < i.Bottom(); ++y) std::fill_n(target_->Row(y) + i.x, i.w, bkColor_);
            }
        }
        font_->GetGlyphs(line.text, glyphs);
        int penX = line.x;
        for (const Glyph* g : glyphs) {
            DrawGlyph(*g, penX, line.baseline, clips);
            // Each glyph moves the pen by its advance.
            penX += g->advance;
        }
    }
    return layout.bounds.h;
}

int Canvas::DrawText(std::u32string_view text, const Rect& rect, uint32_t format) {
    Rect r = rect;
    // A const rect cannot report a size, so CalcRect is masked off and this overload always draws.
    return DrawText(text, r, format & ~TextFormat::CalcRect);
}

Size Canvas::TextExtent(std::u32string_view text) {
    if (!font_) return {};
    std::u32string mapped(text);
    // Maps each code point with MapDrawnCodePoint before measuring, on a copy so the caller's text
    // stays as it was.
    for (char32_t& c : mapped) c = MapDrawnCodePoint(c);
    return {font_->TextWidth(mapped), font_->Height()};
}

}  // namespace plat
