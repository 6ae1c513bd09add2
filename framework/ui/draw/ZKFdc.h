#pragma once
// The toolkit's drawing context: both layers of every window, the application's lists and layout
// view and the print server's thumbnails draw through it. It adds to the platform canvas what
// the toolkit draws with: nine-sliced skin frames, images blitted opaque, blended or stretched,
// the theme's buttons, bevels and frames, translucent fills, clip combinations, the panel fonts,
// text, and blurred shadows. Pens, lines and shapes are the canvas's own (Canvas()).
// One thread draws through a context at a time (the window's mutex guards a window's contexts).
#include <cstdint>
#include <memory>
#include <string_view>

#include "framework/ui/skin/SkinTheme.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Canvas.h"

namespace zkf {

class ZKFdc {
public:
    static constexpr int kFrameCorner = 10;     // the fixed border of a nine-sliced skin frame
    static constexpr size_t kTextFBytes = 511;  // DrawTextF keeps at most this much of its output

    // Without a target nothing is drawn until Attach.
    ZKFdc();
    explicit ZKFdc(plat::Bitmap& target);
    ZKFdc(const ZKFdc&) = delete;
    ZKFdc& operator=(const ZKFdc&) = delete;

    void Attach(plat::Bitmap& target);
    plat::Bitmap& Target() { return canvas_.Target(); }
    plat::Canvas& Canvas() { return canvas_; }
    // The theme for DrawButton, DrawBevel and DrawRectFrame; without one the active theme.
    void SetTheme(std::shared_ptr<const SkinTheme> theme) { theme_ = std::move(theme); }

    // Images. alpha < 0: opaque copy (DrawImage) or 255. Null bitmaps draw nothing.
    void DrawSkinFrame(int x, int y, int w, int h, const plat::Bitmap* bitmap, int alpha);
    void DrawImage(int x, int y, const plat::Bitmap* bitmap, int alpha);
    // Only mode 0 draws.
    void DrawImageStretched(int x, int y, int w, int h, const plat::Bitmap* bitmap, int alpha, int mode);

    // Theme frames. style and state as the theme numbers them from 0; out of range draws nothing.
    void DrawBevel(int x, int y, int w, int h, int style, int state);
    void DrawButton(int x, int y, int w, int h, int style, int state);
    // Drawn 3 px larger on every side than the rectangle it frames.
    void DrawRectFrame(int x, int y, int w, int h, int style, int state);

    void FillTranslucent(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha);

    // w or h 0 removes the clip; otherwise the rectangle is combined by mode (1 and, 2 or, 3 xor,
    // 4 difference, 5 copy; anything else acts as copy).
    void SetClip(int x, int y, int w, int h, int mode);

    // The panel font of a style ((style >> 3) & 7); a missing slot keeps the current font.
    void SelectFont(uint32_t style);
    void SetTextColor(plat::Pixel color) { canvas_.SetTextColor(color); }

    // Text with the platform's TextFormat flags; length -1 = the whole string.
    int DrawTextA(const char* text, int length, const plat::Rect& rect, uint32_t format);
    int DrawTextW(const wchar_t* text, int length, const plat::Rect& rect, uint32_t format);
    int DrawTextBoxA(const char* text, int x, int y, int w, int h, uint32_t format);
    int DrawTextBoxW(const wchar_t* text, int x, int y, int w, int h, uint32_t format);
    plat::Size GetTextExtentA(const char* text, int length);
    plat::Size GetTextExtentW(const wchar_t* text, int length);
    // printf into at most 511 bytes (cut on a character boundary), the angle-bracket texts
    // translated, drawn on one line, left-aligned and vertically centred.
    void DrawTextF(int x, int y, int w, int h, const char* format, ...) __attribute__((format(printf, 6, 7)));

    // Shadows, cast down and to the right by radius when offset >= 0.
    void DrawImageShadow(int x, int y, const plat::Bitmap* bitmap, int radius, int offset, int mode);
    void DrawRectShadow(int x, int y, int w, int h, int radius, int offset, uint8_t alpha);

private:
    std::shared_ptr<const SkinTheme> Theme() const;

    plat::Bitmap none_;
    plat::Canvas canvas_{none_};
    std::shared_ptr<const SkinTheme> theme_;
};

}  // namespace zkf
