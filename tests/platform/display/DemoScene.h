/*
 * Draws a fixed scene that exercises the drawing layer: gradient fill, fonts and text layout with
 * wrap, ellipsis and centring, a PNG round trip, bicubic resizing, alpha blending, pens, brushes
 * and shapes. Draw() paints the main bitmap and a smaller overlay bitmap. Show() then creates a
 * panel window and a topmost overlay window on a loop and flushes both bitmaps into them, so
 * Draw() must run first. Every size is derived from the scene size, so any resolution lays out the
 * same way.
 */
#pragma once
// A small main-page-like scene drawn through the whole drawing layer, shown by the golden,
// SDL and benchmark runs alike.
#include <string>

#include "platform/display/EventLoop.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/gfx/ImageCodecs.h"
#include "platform/gfx/Resampler.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace demo {

using namespace plat;

// A thumbnail with soft alpha edges, as a skin image would have.
inline Bitmap Thumbnail(int w, int h, int seed) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The distance to the nearest border sets the alpha: 60 at the edge, 100 one pixel in,
            // and 255 from five pixels in (60 + 5 * 40 = 260, capped).
            int edge = std::min(std::min(x, w - 1 - x), std::min(y, h - 1 - y));
            uint8_t a = uint8_t(std::min(255, 60 + edge * 40));
            b.Set(x, y,
                  Argb(a, uint8_t((x * 255 / w + seed * 40) & 255), uint8_t(y * 255 / h), uint8_t(120 + seed * 20)));
        }
    return b;
}

struct DemoScene {
    Size size;
    Bitmap drawing;
    Bitmap hudDrawing;

    explicit DemoScene(Size s)
        : size(s), drawing(s.width, s.height), hudDrawing(s.width / 4, s.height / 6, Rgb(0, 0, 0)) {}

    void Draw() {
        Canvas c(drawing);
        // Background: vertical gradient.
        for (int y = 0; y < size.height; ++y)
            c.FillRect({0, y, size.width, 1},
                       Rgb(uint8_t(30 + y * 40 / size.height), uint8_t(40 + y * 60 / size.height), 70));
        // Header bar with title.
        c.FillRect({0, 0, size.width, size.height / 10}, Rgb(20, 24, 32));
        // Font sizes scale with the height: at 360 px the title is 22 and the body 12.
        FontPtr title = FontRegistry::Instance().CreateFont({"DejaVu Sans", size.height / 16, 0, 700, false});
        FontPtr body = FontRegistry::Instance().CreateFont({"DejaVu Sans", size.height / 28, 0, 400, false});
        c.SetFont(title);
        c.SetTextColor(Rgb(240, 240, 240));
        c.DrawText(DecodeText("Jobs \x95 Layout"), Rect{12, 0, size.width - 24, size.height / 10},
                   TextFormat::SingleLine | TextFormat::VCenter);
        // Thumbnails: one through the PNG codec, all scaled with the bicubic resampler.
        Bitmap source = Thumbnail(96, 72, 1);
        // Only the first thumbnail goes through the PNG encode and decode; if decoding fails, it
        // falls back to the generated image.
        std::vector<uint8_t> png = EncodePng(source);
        BitmapPtr decoded = DecodePng(png.data(), png.size());
        int tw = size.width / 8, th = size.height / 8;
        for (int i = 0; i < 6; ++i) {
            Bitmap thumb = ResizeBicubic(i == 0 && decoded ? *decoded : Thumbnail(96, 72, i), tw, th);
            // At 640x360, thumbnails are 80x45 and sit at x = 16 + i * 92, y = 52.
            int x = 16 + i * (tw + 12), y = size.height / 10 + 16;
            // A translucent black rectangle offset by 4 px gives each thumbnail its shadow.
            c.FillBlend({x + 4, y + 4, tw, th}, Rgb(0, 0, 0), 90);  // shadow
            c.Blend({x, y}, thumb, thumb.Bounds());
        }
        // List rows with alternating shading and an ellipsis-cut caption.
        c.SetFont(body);
        // Rows start 40 px below the thumbnails: at 360 px high that is 36 + 45 + 40 = 121, with
        // rows 25 px high.
        int rowH = size.height / 14, top = size.height / 10 + th + 40;
        for (int r = 0; r < 5; ++r) {
            Rect row{16, top + r * rowH, size.width / 2, rowH - 2};
            c.FillBlend(row, r % 2 ? Rgb(255, 255, 255) : Rgb(120, 160, 255), 40);
            c.SetTextColor(Rgb(230, 230, 230));
            std::string text = "Job " + std::to_string(1041 + r) +
                               " \xE9tiquette with a very long name that the list cuts at the end of its row";
            c.DrawText(DecodeText(text), Rect{row.x + 6, row.y, row.w - 12, row.h},
                       TextFormat::SingleLine | TextFormat::VCenter | TextFormat::EndEllipsis);
        }
        // Buttons.
        c.SetPen({PenStyle::Solid, 2, Rgb(200, 200, 210)});
        const char* labels[] = {"Print", "Stop", "Delete"};
        for (int i = 0; i < 3; ++i) {
            // At 640 wide, buttons are 80x36, at x = 360, 450 and 540 and at y = 300.
            Rect b{size.width / 2 + 40 + i * (size.width / 8 + 10), size.height - size.height / 6, size.width / 8,
                   size.height / 10};
            c.SetBrush({false, i == 0 ? Rgb(40, 140, 60) : Rgb(70, 70, 90)});
            c.DrawRoundRect(b, 16, 16);
            c.SetTextColor(Rgb(255, 255, 255));
            c.DrawText(DecodeText(labels[i]), b, TextFormat::SingleLine | TextFormat::Center | TextFormat::VCenter);
        }
        // Layout preview with a dashed snap guide and an ellipse marker.
        Rect preview{size.width / 2 + 40, size.height / 10 + th + 40, size.width / 2 - 80, rowH * 5};
        c.SetPen({PenStyle::Solid, 1, Rgb(180, 180, 180)});
        c.SetBrush({false, Rgb(245, 245, 240)});
        c.DrawRectangle(preview);
        c.SetPen({PenStyle::Dash, 1, Rgb(255, 0, 0)});
        c.MoveTo({preview.x, preview.y + preview.h / 2});
        c.LineTo({preview.Right(), preview.y + preview.h / 2});
        c.SetPen({PenStyle::Solid, 1, Rgb(0, 90, 200)});
        c.SetBrush({false, Rgb(120, 180, 255)});
        c.DrawEllipse({preview.x + 20, preview.y + 10, preview.w / 4, preview.h / 3});

        // A diagnostic overlay: black is transparent, drawn at opacity 240.
        Canvas h(hudDrawing);
        h.SetFont(body);
        h.SetTextColor(Rgb(255, 255, 0));
        h.FillRect({0, 0, hudDrawing.Width(), 3}, Rgb(255, 255, 0));
        // The literal is split after \xB0 because a hex escape would otherwise swallow the
        // following C as a hex digit.
        h.DrawText(DecodeText("CPU 12 %\nTemp 41 \xB0"
                              "C"),
                   Rect{4, 4, hudDrawing.Width() - 8, hudDrawing.Height() - 8}, 0);
    }

    // Windows showing the scene: the panel and a topmost overlay at the top-right corner.
    struct Windows {
        std::unique_ptr<Window> panel;
        std::unique_ptr<Window> hud;
    };
    // The returned windows must be kept alive, because the scene stays on screen only while they
    // exist.
    Windows Show(EventLoop& loop) {
        Windows w;
        w.panel = std::make_unique<Window>(loop, Rect{0, 0, size.width, size.height});
        // The overlay is placed 8 px from the top and right edges.
        w.hud = std::make_unique<Window>(
            loop, Rect{size.width - hudDrawing.Width() - 8, 8, hudDrawing.Width(), hudDrawing.Height()},
            ZClass::Topmost);
        w.hud->SetOpacity(240);
        w.hud->SetColorKey(Rgb(0, 0, 0));
        w.panel->Show(true);
        w.hud->Show(true);
        w.panel->Flush(drawing, drawing.Bounds());
        w.hud->Flush(hudDrawing, hudDrawing.Bounds());
        return w;
    }
};

}  // namespace demo
