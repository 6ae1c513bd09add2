/*
 * Draws through a canvas onto a bitmap. Skin frames come from the theme, the one set here or else
 * the active one, and are cut into nine slices, stretched only where sizes differ. Text reaches
 * the canvas decoded from narrow bytes or widened from wchar_t, in a font from the current
 * FontSlots set. Shadows are built by Blur and drawn as images offset by their padding.
 */
#include "framework/ui/draw/ZKFdc.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "framework/core/languages/Languages.h"
#include "framework/core/util/Utf8Text.h"
#include "framework/ui/draw/Blur.h"
#include "framework/ui/draw/FontSlots.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

uint8_t ConstantAlpha(int alpha) {
    // Negative means fully opaque and values over 255 clamp, so -1 and 300 both give 255.
    return alpha < 0 ? 255 : uint8_t(std::min(alpha, 255));
}

std::string_view Narrow(const char* text, int length) {
    if (!text) return {};
    // A non-negative length still stops at an earlier NUL.
    return length < 0 ? std::string_view(text) : std::string_view(text, strnlen(text, size_t(length)));
}

std::u32string Wide(const wchar_t* text, int length) {
    if (!text) return {};
    const size_t n = length < 0 ? std::wcslen(text) : wcsnlen(text, size_t(length));
    std::u32string out(n, U'\0');
    for (size_t i = 0; i < n; ++i) out[i] = char32_t(text[i]);
    return out;
}

// The three spans of one axis of a nine-slice: border, middle, border.
struct Spans {
    int src[4];
    int dst[4];
};

Spans SliceAxis(int at, int drawn, int imageSize) {
    // Borders shrink for images or rectangles under two corners, so no span turns negative.
    const int corner = std::min({ZKFdc::kFrameCorner, imageSize / 2, drawn / 2});
    return Spans{{0, corner, imageSize - corner, imageSize}, {at, at + corner, at + drawn - corner, at + drawn}};
}

}  // namespace

ZKFdc::ZKFdc() = default;

ZKFdc::ZKFdc(plat::Bitmap& target) {
    canvas_.SetTarget(target);
}

void ZKFdc::Attach(plat::Bitmap& target) {
    canvas_.SetTarget(target);
}

std::shared_ptr<const SkinTheme> ZKFdc::Theme() const {
    return theme_ ? theme_ : ActiveTheme();
}

void ZKFdc::DrawSkinFrame(int x, int y, int w, int h, const plat::Bitmap* bitmap, int alpha) {
    if (!bitmap || bitmap->Empty()) return;
    const int bw = bitmap->Width(), bh = bitmap->Height();
    if (w == 0) w = bw;
    if (h == 0) h = bh;
    if (w < 0 || h < 0) return;
    // An unchanged size goes to DrawImage, which copies instead of blending when alpha is
    // negative; the sliced path always blends.
    if (w == bw && h == bh) {
        DrawImage(x, y, bitmap, alpha);
        return;
    }
    const uint8_t a = ConstantAlpha(alpha);
    const Spans cols = SliceAxis(x, w, bw), rows = SliceAxis(y, h, bh);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const plat::Rect src = plat::Rect::FromEdges(cols.src[i], rows.src[j], cols.src[i + 1], rows.src[j + 1]);
            const plat::Rect dst = plat::Rect::FromEdges(cols.dst[i], rows.dst[j], cols.dst[i + 1], rows.dst[j + 1]);
            if (src.Empty() || dst.Empty()) continue;
            // Slices whose size is unchanged are blended without scaling; the others are
            // stretched.
            if (src.w == dst.w && src.h == dst.h)
                canvas_.Blend({dst.x, dst.y}, *bitmap, src, a);
            else
                canvas_.BlendStretched(dst, *bitmap, src, a);
        }
}

void ZKFdc::DrawImage(int x, int y, const plat::Bitmap* bitmap, int alpha) {
    if (!bitmap) return;
    if (alpha < 0)
        canvas_.Copy({x, y}, *bitmap);
    else
        canvas_.Blend({x, y}, *bitmap, bitmap->Bounds(), ConstantAlpha(alpha));
}

void ZKFdc::DrawImageStretched(int x, int y, int w, int h, const plat::Bitmap* bitmap, int alpha, int mode) {
    // Only mode 0 draws; any other mode draws nothing.
    if (!bitmap || mode != 0) return;
    canvas_.BlendStretched({x, y, w, h}, *bitmap, bitmap->Bounds(), ConstantAlpha(alpha));
}

void ZKFdc::DrawBevel(int x, int y, int w, int h, int style, int state) {
    if (auto theme = Theme()) DrawSkinFrame(x, y, w, h, theme->Bevel(style, state).get(), 255);
}

void ZKFdc::DrawButton(int x, int y, int w, int h, int style, int state) {
    if (auto theme = Theme()) DrawSkinFrame(x, y, w, h, theme->Button(style, state).get(), 255);
}

void ZKFdc::DrawRectFrame(int x, int y, int w, int h, int style, int state) {
    // The frame image is laid 3 pixels outside the rectangle on each side.
    if (auto theme = Theme()) DrawSkinFrame(x - 3, y - 3, w + 6, h + 6, theme->Rect(style, state).get(), 255);
}

void ZKFdc::FillTranslucent(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t alpha) {
    // A stretched opaque 16 x 16 tile blended with constant alpha is this fill, pixel for pixel.
    canvas_.FillBlend({x, y, w, h}, plat::Rgb(r, g, b), alpha);
}

void ZKFdc::SetClip(int x, int y, int w, int h, int mode) {
    // A zero size clears the clip rather than combining with it.
    if (w == 0 || h == 0) {
        canvas_.ClearClip();
        return;
    }
    // Modes 1 to 5 map onto RegionMode by value; any other becomes Copy.
    const plat::RegionMode regionMode = mode >= 1 && mode <= 5 ? plat::RegionMode(mode) : plat::RegionMode::Copy;
    canvas_.CombineClip({x, y, w, h}, regionMode);
}

void ZKFdc::SelectFont(uint32_t style) {
    // Bits 3 to 5 pick the slot, so style 0x18 gives 3, MEDIUM. An empty slot leaves the current
    // font selected.
    if (plat::FontPtr font = FontSlots::Current()->Slot(int((style >> 3) & 7))) canvas_.SetFont(std::move(font));
}

int ZKFdc::DrawTextA(const char* text, int length, const plat::Rect& rect, uint32_t format) {
    return canvas_.DrawText(plat::DecodeText(Narrow(text, length)), rect, format);
}

int ZKFdc::DrawTextW(const wchar_t* text, int length, const plat::Rect& rect, uint32_t format) {
    // Null wide text draws nothing and returns 0, while null narrow text draws an empty string.
    if (!text) return 0;
    return canvas_.DrawText(Wide(text, length), rect, format);
}

int ZKFdc::DrawTextBoxA(const char* text, int x, int y, int w, int h, uint32_t format) {
    return DrawTextA(text, -1, {x, y, w, h}, format);
}

int ZKFdc::DrawTextBoxW(const wchar_t* text, int x, int y, int w, int h, uint32_t format) {
    return DrawTextW(text, -1, {x, y, w, h}, format);
}

plat::Size ZKFdc::GetTextExtentA(const char* text, int length) {
    return canvas_.TextExtent(plat::DecodeText(Narrow(text, length)));
}

plat::Size ZKFdc::GetTextExtentW(const wchar_t* text, int length) {
    return canvas_.TextExtent(Wide(text, length));
}

void ZKFdc::DrawTextF(int x, int y, int w, int h, const char* format, ...) {
    if (!format) return;
    va_list args, again;
    va_start(args, format);
    // The first vsnprintf only measures and consumes args, so the copy feeds the second.
    va_copy(again, args);
    const int needed = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    // A negative result, a formatting error, gives empty text. The extra byte holds the terminator
    // and is cut off afterwards.
    std::string text(size_t(std::max(needed, 0)) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(size_t(std::max(needed, 0)));
    const std::wstring translated = TheLanguages().Translate(CutUtf8(text, kTextFBytes));
    DrawTextW(translated.c_str(), int(translated.size()), {x, y, w, h},
              plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
}

void ZKFdc::DrawImageShadow(int x, int y, const plat::Bitmap* bitmap, int radius, int offset, int mode) {
    if (!bitmap) return;
    radius = std::clamp(radius, 0, kMaxBlurSigma);
    const plat::Bitmap shadow = CreateShadowBitmap(*bitmap, radius, 192, mode);
    // The shadow is padded by 3 radius on each side, so x - 3 radius puts the image's area over
    // (x, y), and a non-negative offset moves it radius right and down. Radius 4 at (100, 100)
    // draws at (92, 92), with the image's shadow at (104, 104).
    const int shift = offset >= 0 ? radius : 0;
    DrawImage(x - 3 * radius + shift, y - 3 * radius + shift, &shadow, 255);
}

void ZKFdc::DrawRectShadow(int x, int y, int w, int h, int radius, int offset, uint8_t alpha) {
    radius = std::clamp(radius, 0, kMaxBlurSigma);
    // A rectangle gets the same geometry; a zero or negative size gives an empty bitmap.
    const plat::Bitmap shadow = CreateRectShadowBitmap(w, h, radius, alpha);
    const int shift = offset >= 0 ? radius : 0;
    DrawImage(x - 3 * radius + shift, y - 3 * radius + shift, &shadow, 255);
}

}  // namespace zkf
