/*
 * Draws one widget into its window's drawing surface while holding the window's mutex.
 * RenderWidget restores the background over the painted area and then draws the widget by kind.
 * The kinds are text entry, scroll bar, LED, or a general face with LEDs, icon and caption. It
 * then draws any editor marks and flushes the same area. The active theme is held for the whole
 * draw. DrawWidgetText lays out the caption as columns, one line, a centred block or two fixed
 * lines. It is also called with state -1 to draw the text shadow's mask.
 */
#include "framework/ui/widget/RenderWidget.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "framework/core/languages/Languages.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/ui/draw/FontSlots.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/skin/SkinImage.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "framework/ui/widget/WidgetEditing.h"
#include "framework/ui/widget/WidgetLook.h"
#include "framework/ui/window/ZKFwnd.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

namespace TF = plat::TextFormat;

// Copies each code point into one wchar_t.
std::wstring Wide(const std::u32string& s) {
    return std::wstring(s.begin(), s.end());
}

// Decodes UTF-8 by lead byte, where n is the sequence length. A stray continuation byte or invalid
// lead byte is taken as one byte with its own value. A sequence cut short at the end keeps the
// bits read so far. Example: C3 A9 gives n 2, then cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
std::wstring WideUtf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
        for (int k = 1; k < n && i + size_t(k) < s.size(); ++k) cp = (cp << 6) | (s[i + size_t(k)] & 0x3F);
        out.push_back(cp);
        i += size_t(n);
    }
    return Wide(out);
}

int CellHeight() {
    ZKFpanel* panel = ZKFpanel::Instance();
    // Without a panel, 59-pixel cells are assumed.
    return panel ? panel->Grid().cellHeight : 59;
}

bool LevelTooLow(const ZKFwidget& w) {
    // True when the current operator level is below the widget's required level.
    return CurrentOperatorLevel() < int(w.requiredLevel);
}

plat::Pixel CaptionColour(const ZKFwidget& w, bool enabled) {
    // The widget's own text colour wins over the enabled state.
    if (w.textColour.on) return plat::Rgb(w.textColour.r, w.textColour.g, w.textColour.b);
    return enabled ? plat::Rgb(0, 0, 0) : DisabledTextColour();
}

// Maps the UI alignment to text-format flags; values not listed fall back to bottom alignment.
uint32_t AlignmentFormat(uint32_t align) {
    switch (align) {
        case UI_TOPLEFT:
            return TF::Left | TF::Top;
        case UI_TOPRIGHT:
            return TF::Right;
        case UI_TOPCENTER:
            return TF::Center;
        case UI_CENTER:
            return TF::Center | TF::VCenter;
        case UI_BOTTOMRIGHT:
            return TF::Right | TF::Bottom;
        case UI_BOTTOMLEFT:
            return TF::Bottom;
        case UI_BOTTOMCENTER:
            return TF::Center | TF::Bottom;
        case UI_RIGHT:
            return TF::Right | TF::VCenter;
        case UI_LEFT:
        case UI_LEFT_FIT:
            return TF::VCenter;
        case UI_LEFT_ELLIPSIS:
            return TF::VCenter | TF::EndEllipsis;
        default:
            return TF::Bottom;
    }
}

void DrawCentred(ZKFdc& dc, const plat::Bitmap* image, int x, int y, int w, int h, int alpha) {
    if (!image) return;
    // Integer centring; an image larger than the box overhangs it equally on both sides.
    dc.DrawImage(x + (w - image->Width()) / 2, y + (h - image->Height()) / 2, image, alpha);
}

// Above the input band; on a widget lower than the caption's offset, above the widget itself.
plat::Rect EntryCaptionRect(const ZKFwidget& w) {
    // A 20-pixel band whose top is 42 (small) or 50 pixels above the widget's bottom. Example: y
    // 100, height 30, not small gives a top of 80, so the caption ends exactly at the widget's
    // top.
    const int top = w.y + w.height - (w.style & UI_SMALL ? 42 : 50);
    return plat::Rect::FromEdges(w.x + 2, top, w.x + w.width, top + 20);
}

// The first of the fonts in which the text fits the width, else the last of them: a text too
// wide for its place steps down in size rather than losing its end.
void SelectFirstFitting(ZKFdc& dc, const std::vector<uint32_t>& fonts, const std::wstring& text, int width) {
    // Each font is selected before it is measured, so if none fits the last one stays selected; an
    // empty list selects nothing.
    for (const uint32_t font : fonts) {
        dc.SelectFont(font);
        if (dc.GetTextExtentW(text.c_str(), -1).width <= width) return;
    }
}

bool DrawsEntryCaption(const ZKFwidget& w) {
    // A negative font suppresses the caption.
    return w.kind == UI_TEXT_ENTRY && w.font >= 0 && !w.line2.empty();
}

// What a draw covers: the widget, and a text entry's caption where it stands outside it, so
// that every draw starts from the background there too and the caption is not painted over
// itself. Only a caption that is drawn: a page may put a label where an entry without one
// would have it.
plat::Rect PaintedArea(const ZKFwidget& w) {
    // Width and height of at least 1, so a zero-size widget still restores and flushes one pixel.
    const plat::Rect own{w.x, w.y, std::max(1, w.width), std::max(1, w.height)};
    return DrawsEntryCaption(w) ? own.Union(EntryCaptionRect(w)) : own;
}

void RenderTextEntry(ZKFwidget& w, ZKFdc& dc, const SkinTheme* theme, bool enabled) {
    bool small = w.style & UI_SMALL;
    // The input band is 40% (small) or half of a cell, minus 1; with a 59-pixel cell that gives 22
    // or 28, the same heights as the text rectangle below.
    int band = (small ? int(CellHeight() * 0.4) : CellHeight() / 2) - 1;
    if (theme) {
        SkinBitmap field = theme->InputField(w.style & UI_ALTERNATE_SKIN ? 1 : 0, enabled ? 1 : 0);
        // The skin frame fills only the band at the widget's bottom.
        dc.DrawSkinFrame(w.x, w.y + w.height - band, w.width, band, field.get(), 255);
    }
    if (DrawsEntryCaption(w)) {
        const std::wstring caption = Wide(w.line2);
        const plat::Rect place = EntryCaptionRect(w);
        // The caption steps down from the widget's own font to SMALL and then TINY.
        SelectFirstFitting(dc, {w.style & UI_FONT_MASK, UI_FONT_SMALL, UI_FONT_TINY}, caption, place.w);
        dc.SetTextColor(CaptionColour(w, enabled));
        dc.DrawTextW(caption.c_str(), -1, place, TF::SingleLine | TF::Bottom);
    }
    dc.SelectFont(small ? UI_FONT_SMALL : UI_FONT_MEDIUM);
    // Busy phase 2 draws white entry text, and every other phase draws black.
    dc.SetTextColor(w.busyPhase == 2 ? plat::Rgb(255, 255, 255) : plat::Rgb(0, 0, 0));
    uint32_t align = w.style & UI_ALIGN_MASK;
    uint32_t format = TF::SingleLine | TF::VCenter |
                      (align == UI_RIGHT    ? TF::Right
                       : align == UI_CENTER ? TF::Center
                                            : TF::Left);
    // An option's name is a message key ("<Millimetres>"), shown in the panel's language.
    const std::wstring text = w.parameter && w.parameter->IsEnumeration()
                                  ? TheLanguages().Translate(w.parameter->FormatText(true))
                                  : WideUtf8(w.entryText);
    // Insets of 8 pixels on each side, over the band's height at the bottom.
    plat::Rect r =
        plat::Rect::FromEdges(w.x + 8, w.y + w.height - (small ? 22 : 28), w.x + w.width - 8, w.y + w.height);
    dc.DrawTextW(text.c_str(), -1, r, format);
}

void RenderScrollBar(ZKFwidget& w, ZKFdc& dc, const SkinTheme* theme, bool enabled) {
    if (!theme) return;
    // The container image is stretched over the whole widget before the handle and end boxes.
    dc.DrawImageStretched(w.x, w.y, w.width, w.height, theme->scrollContainer.get(), 255, 0);
    // The shape sets the orientation; a square counts as vertical.
    bool vertical = w.width <= w.height;
    int t = vertical ? w.width : w.height;
    int length = vertical ? w.height : w.width;
    // The track is the length minus the two end boxes of size t, plus 6 pixels of overlap; e.g.
    // height 200, width 30 gives 146.
    int track = length - 2 * t + 6;
    // The number of list rows beyond those shown; zero or less means nothing scrolls.
    int span = w.listCount - w.listShown;
    // The handle shrinks 5 pixels per hidden row but never below 1.5 * t; e.g. t 30 and span 10
    // give max(45, 96) = 96.
    int handleLen = std::max(int(1.5 * t), track - 5 * span);
    bool scrollable = span > 0;
    // Stored in the widget even when nothing scrolls; the position is stored only when something
    // does.
    w.scroll.handleLen = handleLen;
    if (scrollable) {
        // The position is proportional to listFirst over span and starts t - 3 past the back box.
        // Example: (146 - 96) * 5 / 10 + 27 = 52 for listFirst 5. When the handle fills the track
        // it stays at t - 3.
        int pos = track > handleLen ? (track - handleLen) * w.listFirst / span + t - 3 : t - 3;
        w.scroll.handlePos = pos;
        plat::Rect handle = vertical ? plat::Rect{w.x + 3, w.y + pos, t - 6, handleLen}
                                     : plat::Rect{w.x + pos, w.y + 3, handleLen, t - 6};
        dc.DrawButton(handle.x, handle.y, handle.w, handle.h, 0, enabled ? 1 : 0);
        DrawCentred(dc, (vertical ? theme->scrollHandle : theme->scrollHandleH).get(), handle.x, handle.y, handle.w,
                    handle.h, 255);
    }
    // End boxes look enabled only when something scrolls and the widget is enabled; their arrows
    // are drawn at 192 alpha, or 128 when nothing scrolls.
    int boxState = scrollable && enabled ? 1 : 0;
    int alpha = scrollable ? 192 : 128;
    plat::Rect back{w.x + 3, w.y + 3, t - 6, t - 6};
    plat::Rect forward = vertical ? plat::Rect{w.x + 3, w.y + w.height - t + 3, t - 6, t - 6}
                                  : plat::Rect{w.x + w.width - t + 3, w.y + 3, t - 6, t - 6};
    dc.DrawButton(back.x, back.y, back.w, back.h, 0, boxState);
    dc.DrawButton(forward.x, forward.y, forward.w, forward.h, 0, boxState);
    DrawCentred(dc, (vertical ? theme->scrollUp : theme->scrollLeft).get(), back.x, back.y, back.w, back.h, alpha);
    DrawCentred(dc, (vertical ? theme->scrollDown : theme->scrollRight).get(), forward.x, forward.y, forward.w,
                forward.h, alpha);
}

void RenderLed(ZKFwidget& w, ZKFdc& dc, const SkinTheme* theme, bool enabled) {
    bool small = w.style & UI_SMALL;
    int size = small ? 13 : 17;
    // A blinking LED in its dark phase shows the off image.
    int on = (w.style & UI_BLINK) && w.blinkDark ? 0 : w.onState;
    uint32_t colour = w.style & UI_LED_MASK;
    SkinBitmap led;
    // Any nonzero on state takes the colour from the style bits, and LedRound gives the off LED
    // for an index out of range.
    if (theme) led = theme->LedRound(on != 0 ? int(colour) : 0, small);
    dc.SelectFont(w.style);
    dc.SetTextColor(CaptionColour(w, enabled));
    std::wstring text = Wide(w.line2);
    uint32_t format = TF::SingleLine | TF::VCenter;
    // When either of the 0x140 alignment bits is set, the LED sits at the right edge with
    // right-aligned text beside it; otherwise the LED sits at the left with text after it.
    if ((w.style & UI_ALIGN_MASK) & 0x140) {
        dc.DrawImage(w.x + w.width - size - 3, w.y + (w.height - size) / 2 + 1, led.get(), 255);
        if (w.font >= 0)
            dc.DrawTextW(text.c_str(), -1,
                         plat::Rect::FromEdges(w.x, w.y, w.x + w.width - size - 4, w.y + w.height - 1),
                         format | TF::Right);
    } else {
        dc.DrawImage(w.x, w.y + (w.height - size) / 2, led.get(), 255);
        if (w.font >= 0)
            dc.DrawTextW(text.c_str(), -1,
                         plat::Rect::FromEdges(w.x + size + 3, w.y, w.x + w.width, w.y + w.height - 1), format);
    }
}

// Draws the face or text into a white-on-transparent mask and casts its shadow.
template <typename Draw>
void DrawShadowOf(ZKFwidget& w, ZKFdc& dc, int radius, int mode, Draw draw) {
    // The mask is the widget's size and is drawn at its origin, then cast at the widget's
    // position.
    plat::Bitmap mask(w.width, w.height);
    ZKFdc maskDc(mask);
    draw(maskDc);
    dc.DrawImageShadow(w.x, w.y, &mask, radius, 0, mode);
}

// A small label in a corner of the widget, readable on any face: light text on black.
void DrawMarkLabel(ZKFdc& dc, const ZKFwidget& w, const std::string& text, bool right) {
    dc.SelectFont(UI_FONT_TINY);
    plat::Size size = dc.GetTextExtentA(text.c_str(), -1);
    // The label is cut to the widget's size.
    int lw = std::min(w.width, size.width + 4), lh = std::min(w.height, size.height + 2);
    plat::Rect r{right ? w.x + w.width - lw : w.x, w.y, lw, lh};
    dc.Canvas().FillRect(r, plat::Rgb(0, 0, 0));
    dc.SetTextColor(plat::Rgb(255, 255, 0));
    dc.DrawTextA(text.c_str(), -1, r, TF::Center | TF::VCenter | TF::SingleLine);
}

// What the open layout editor asks of every widget: its frame, its id and its required level.
void DrawEditorMarks(ZKFwidget& w, ZKFdc& dc, const EditorMarks& marks) {
    if (w.width < 1 || w.height < 1) return;
    // The id goes in the left corner and the level in the right.
    if (marks.ids) DrawMarkLabel(dc, w, std::to_string(w.id), false);
    if (marks.levels) DrawMarkLabel(dc, w, "L" + std::to_string(w.requiredLevel), true);
    if (!marks.frames) return;
    // The selected widget gets a yellow frame and others a black one, drawn as four 1-pixel fills.
    plat::Pixel colour = w.id == marks.selectedId ? plat::Rgb(255, 255, 0) : plat::Rgb(0, 0, 0);
    plat::Canvas& canvas = dc.Canvas();
    canvas.FillRect({w.x, w.y, w.width, 1}, colour);
    canvas.FillRect({w.x, w.y + w.height - 1, w.width, 1}, colour);
    canvas.FillRect({w.x, w.y, 1, w.height}, colour);
    canvas.FillRect({w.x + w.width - 1, w.y, 1, w.height}, colour);
}

}  // namespace

void DrawWidgetText(ZKFwidget& w, ZKFdc& dc, int x, int y, int state) {
    // A negative font means no text at all, and also no text shadow.
    if (w.font < 0) return;
    bool enabled = state != 0;
    bool on = w.onState != 0;
    plat::Pixel colour;
    // State -1 is the shadow-mask call, so its text is always white.
    if (state == -1)
        colour = plat::Rgb(255, 255, 255);
    else if (enabled && on && !w.hasLedColour && !w.textColour.on)
        colour = OnTextColour();
    else
        colour = CaptionColour(w, enabled);
    dc.SetTextColor(colour);
    int left = x + w.padX, top = y + w.padY;
    int right = x + w.width - w.padX, bottom = y + w.height - w.padY;
    // A side icon (drawn 8 px in from its edge) keeps the caption off it.
    if (w.icon && (w.style & UI_ICON_LEFT)) left = std::max(left, x + 8 + w.icon->Width() + 6);
    if (w.icon && (w.style & UI_ICON_RIGHT)) right = std::min(right, x + w.width - 8 - w.icon->Width() - 6);
    uint32_t align = w.style & UI_ALIGN_MASK;
    // Column mode splits line2 at '|'. The high 16 bits of each columns entry give that column's
    // width, and masked low bits add format flags.
    if (w.columns[0] != 0) {
        dc.SelectFont(w.style);
        std::wstring text = Wide(w.line2);
        size_t start = 0;
        int cx = left;
        for (uint32_t d : w.columns) {
            // Stops at the first zero entry or when the text runs out.
            if (d == 0 || start > text.size()) break;
            size_t bar = text.find(L'|', start);
            std::wstring column = text.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
            // A width of 0 takes the rest of the row up to right.
            int cw = int(d >> 16) ? int(d >> 16) : right - cx;
            dc.DrawTextW(column.c_str(), -1, plat::Rect{cx, top, cw, bottom - top},
                         (d & 0xdb) | TF::SingleLine | TF::VCenter);
            cx += cw;
            if (bar == std::wstring::npos) break;
            start = bar + 1;
        }
        return;
    }
    if (w.line1.empty()) {
        std::wstring text = Wide(w.line2);
        if (align == UI_LEFT_FIT) {
            // One slot smaller at a time until it fits, TINY at the least.
            std::vector<uint32_t> slots{w.style};
            // Smaller slots are encoded as slot << 3; e.g. font 3 tries the widget's style, then
            // 16 and then 8.
            for (int slot = w.font - 1; slot >= 1; --slot) slots.push_back(uint32_t(slot) << 3);
            // A 10-pixel margin is kept within the widget's width.
            SelectFirstFitting(dc, slots, text, w.width - 10);
        } else {
            dc.SelectFont(w.style);
        }
        dc.DrawTextW(text.c_str(), -1, plat::Rect::FromEdges(left, top, right, bottom),
                     AlignmentFormat(align) | TF::SingleLine);
        return;
    }
    dc.SelectFont(w.style);
    if (align == UI_CENTER) {
        // Both lines form one centred two-line block.
        std::wstring block = Wide(w.line1) + L"\n" + Wide(w.line2);
        dc.DrawTextW(block.c_str(), -1, plat::Rect::FromEdges(left, top, right, bottom), TF::Center | TF::VCenter);
        return;
    }
    std::wstring l1 = Wide(w.line1), l2 = Wide(w.line2);
    // Otherwise two fixed 16-pixel single-line bands near the bottom, ignoring the padding and
    // icons: line1 from height - 36 to - 20, line2 from - 22 to - 6.
    dc.DrawTextW(l1.c_str(), -1, plat::Rect::FromEdges(x + 7, y + w.height - 36, x + w.width - 5, y + w.height - 20),
                 TF::SingleLine | TF::Bottom);
    dc.DrawTextW(l2.c_str(), -1, plat::Rect::FromEdges(x + 7, y + w.height - 22, x + w.width - 5, y + w.height - 6),
                 TF::SingleLine | TF::Bottom);
}

void RenderWidget(ZKFwidget& w) {
    // Widgets with id 0, not yet created or without a window draw nothing.
    if (w.id == 0 || !w.created || !w.window) return;
    ZKFwnd& window = *w.window;
    std::lock_guard lock(window.Mutex());
    const plat::Rect area = PaintedArea(w);
    // The background is restored first, so translucent faces and captions do not build up over
    // earlier draws.
    window.RestoreBackground(area.x, area.y, area.w, area.h);
    ZKFdc& dc = window.DrawingDc();
    // Held by shared_ptr, so a skin change during the draw cannot free the theme.
    std::shared_ptr<const SkinTheme> themeHolder = ActiveTheme();
    const SkinTheme* theme = themeHolder.get();
    // blinkDark hides every kind but the LED, which draws its dark phase itself. A hidden widget
    // still has its area restored and flushed, which erases it.
    if (w.visible && (!w.blinkDark || w.kind == UI_LED)) {
        if (w.fill.on) dc.FillTranslucent(w.x, w.y, w.width, w.height, w.fill.r, w.fill.g, w.fill.b, w.fill.opacity);
        // Plain widgets skip the level check.
        bool enabled = w.enabled && (w.kind == UI_PLAIN || !LevelTooLow(w));
        // A numeric parameter sets onState; text entries and enumerations keep theirs.
        if (w.kind != UI_TEXT_ENTRY && w.parameter && !w.parameter->IsEnumeration())
            w.onState = int(w.parameter->Value());
        // Pressed gives 3 even when disabled, enabled gives 1 and disabled 0.
        int state = w.pressed ? 3 : enabled ? 1 : 0;
        int textX = w.x, textY = w.y;
        if (w.kind == UI_TEXT_ENTRY) {
            RenderTextEntry(w, dc, theme, enabled);
        } else if (w.kind == UI_SCROLLBAR) {
            RenderScrollBar(w, dc, theme, enabled);
        } else if (w.kind == UI_LED) {
            RenderLed(w, dc, theme, enabled);
        } else {
            // Disabled faces, icons and badges-free faces are drawn at alpha 100.
            int alpha = enabled ? 255 : 100;
            if (w.kind == UI_BUTTON) {
                // A nonzero busyPhase replaces the state with busyPhase + 2, e.g. phase 1 gives 3.
                int faceState = w.busyPhase ? int(w.busyPhase) + 2 : state;
                // An on widget uses its own image 4, and otherwise the face state; the widget's
                // own image is preferred over the theme's button.
                const plat::Bitmap* own = w.stateImages[size_t(w.onState ? 4 : faceState)].get();
                auto drawFace = [&](ZKFdc& target, int x, int y) {
                    if (own)
                        target.DrawSkinFrame(x, y, w.width, w.height, own, alpha);
                    else if (theme) {
                        SkinBitmap face = theme->Button(w.style & UI_ALTERNATE_SKIN ? 1 : 0, faceState);
                        target.DrawSkinFrame(x, y, w.width, w.height, face.get(), alpha);
                    }
                };
                // The shadow is cast from the face drawn into a mask before the face itself, so
                // the face covers it.
                if (w.style & UI_SHADOW) DrawShadowOf(w, dc, 10, 0, [&](ZKFdc& mask) { drawFace(mask, 0, 0); });
                drawFace(dc, w.x, w.y);
                if (theme) {
                    // At most one badge is drawn. A lock comes first, when the level is too low
                    // and the widget is taller than 0.7 of a cell (41.3 pixels with 59-pixel
                    // cells). Next is the menu mark for an enumeration without an icon, then the
                    // hold clock at half alpha.
                    if (LevelTooLow(w) && w.height > 0.7 * CellHeight() && theme->buttonLock)
                        dc.DrawImage(w.x + w.width - theme->buttonLock->Width() - 7, w.y + 7, theme->buttonLock.get(),
                                     255);
                    else if (w.parameter && w.parameter->IsEnumeration() && !w.icon && theme->buttonMenu)
                        dc.DrawImage(w.x + w.width - theme->buttonMenu->Width() - 5, w.y + 5, theme->buttonMenu.get(),
                                     255);
                    else if ((w.style & (UI_HOLD_ON | UI_HOLD_OFF)) && theme->buttonClock)
                        dc.DrawImage(w.x + w.width - theme->buttonClock->Width() - 5, w.y + 5, theme->buttonClock.get(),
                                     128);
                }
                // Buttons under 28 pixels tall move their text 2 pixels down.
                if (w.height < 28) textY += 2;
            }
            if (w.hasLedColour && theme) {
                uint32_t colour = w.style & UI_LED_MASK;
                // The colour is lit only for a positive onState.
                int lit = w.onState > 0 ? int(colour) : 0;
                if (w.style & UI_LED_ROUND) {
                    SkinBitmap led = theme->LedRound(lit, w.style & UI_SMALL);
                    if (led) {
                        // A round LED is placed the way the icon is, by the same style bits.
                        int lx = w.style & UI_ICON_RIGHT  ? w.x + w.width - led->Width() - 8
                                 : w.style & UI_ICON_LEFT ? w.x + 8
                                                          : w.x + (w.width - led->Width()) / 2;
                        dc.DrawImage(lx, w.y + (w.height - led->Height()) / 2, led.get(), 255);
                    }
                } else if (w.height >= 28 && !(w.style & UI_SMALL_LEDS)) {
                    dc.DrawImage(w.x + 4, w.y + 4, theme->ButtonLed(lit).get(), 255);
                    if (w.style & UI_SECOND_LED)
                        dc.DrawImage(w.x + 4, w.y + 12, theme->ButtonLed(w.onState > 1 ? int(colour) : 0).get(), 255);
                } else {
                    dc.DrawImage(w.x + 4, w.y + 3, theme->ButtonVled(lit).get(), 255);
                    if (w.style & UI_SECOND_LED)
                        dc.DrawImage(w.x + 13, w.y + 3, theme->ButtonVled(w.onState > 1 ? int(colour) : 0).get(), 255);
                    uint32_t align = w.style & UI_ALIGN_MASK;
                    if (align == UI_LEFT || align == UI_BOTTOMLEFT || align == UI_TOPLEFT)
                        textX += w.style & UI_SECOND_LED ? 18 : 10;
                }
            }
            // Icon and text are clipped to the widget until the zero clip after the text.
            dc.SetClip(w.x, w.y, w.width, w.height, 5);
            if (w.icon) {
                SkinBitmap icon = w.icon;
                // An on, enabled icon without an LED colour is reloaded with a modifier whose
                // alpha byte is zero. RecolourPixel's silhouette path therefore paints the icon's
                // shape flat in the modifier's RGB. The cache keeps that result by name.
                if (!w.hasLedColour && w.onState && enabled && !(w.style & UI_ICON_KEEPS_COLOURS))
                    icon = LoadSkinImage(w.iconName + "#000000FF");
                if (icon) {
                    int ix = w.style & UI_ICON_RIGHT  ? w.x + w.width - icon->Width() - 8
                             : w.style & UI_ICON_LEFT ? w.x + 8
                                                      : w.x + (w.width - icon->Width()) / 2;
                    dc.DrawImage(ix, w.y + (w.height - icon->Height()) / 2, icon.get(), alpha);
                }
            }
            if (w.style & UI_SHADOW)
                DrawShadowOf(w, dc, 2, 1, [&](ZKFdc& mask) { DrawWidgetText(w, mask, textX - w.x, textY - w.y, -1); });
            DrawWidgetText(w, dc, textX, textY, state);
            dc.SetClip(0, 0, 0, 0, 0);
        }
        // The attached widget is drawn within this draw; a widget attached to itself is skipped,
        // which stops an endless recursion.
        if (w.attached && w.attached != &w) RenderWidget(*w.attached);
    }
    // Editor marks are drawn even for hidden widgets, whenever any mark is enabled.
    if (EditorMarks marks = ActiveEditorMarks(); marks != EditorMarks{}) DrawEditorMarks(w, dc, marks);
    // Flushes exactly the area restored at the start.
    window.Flush(area.x, area.y, area.w, area.h);
}

}  // namespace zkf
