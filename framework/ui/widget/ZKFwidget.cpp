/*
 * Implements widget setup, touch input and the setters other threads call. Setup converts grid
 * coordinates through the window, sizes the widget from its text, icon or a single grid cell, and
 * reports its corner to the window. A press goes first to the open layout editor if there is one.
 * Otherwise it goes to the scrollbar logic, to a hold timer, or straight to Click. Click checks
 * the enabled flag and operator level, opens dialogs or steps the parameter, redraws, and
 * dispatches the command. Setters take the window's mutex before changing fields and redrawing.
 */
#include "framework/ui/widget/ZKFwidget.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "framework/core/languages/Languages.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/sharing/ShareRegistry.h"
#include "framework/ui/draw/FontSlots.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/skin/SkinImage.h"
#include "framework/ui/widget/RenderWidget.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "framework/ui/widget/WidgetEditing.h"
#include "framework/ui/window/ZKFwnd.h"

namespace zkf {

namespace {

// Uses the current font set's slot. An empty slot reports 0 for both width and height, so
// automatic sizing falls through to the one-cell minimum.
int TextWidthOf(int slot, const std::u32string& text, int& height) {
    plat::FontPtr font = FontSlots::Current()->Slot(slot);
    if (!font) {
        height = 0;
        return 0;
    }
    height = font->Height();
    return font->TextWidth(text);
}

// Counts bytes of the string; text at or under the limit passes unchanged.
std::string Cut(std::string text, size_t chars) {
    if (text.size() > chars) text.resize(chars);
    return text;
}

}  // namespace

// Widens each wchar_t on its own and stops at kLineChars, so a longer line is cut, not rejected.
std::u32string WidgetText(const std::wstring& text) {
    std::u32string out;
    for (wchar_t c : text) {
        if (out.size() >= ZKFwidget::kLineChars) break;
        out.push_back(char32_t(c));
    }
    return out;
}

// The hint packs red in the low byte, green in the next and blue in the third. For example,
// 0x00FF8000 gives r 0x00, g 0x80, b 0xFF. A hint of 0 leaves the current colour untouched.
bool ZKFwidget::ApplyColourHint(int32_t hint) {
    if (hint == 0) return false;
    textColour = {true, uint8_t(hint), uint8_t(hint >> 8), uint8_t(hint >> 16)};
    return true;
}

// Keeps the untranslated text in rawText, which Click passes to the keyboard as its title. Only
// the first newline splits the text: the part before it goes to line1 and the rest to line2.
// Without a newline, line1 is empty.
void ZKFwidget::SetCaption(const std::string& caption) {
    rawText = Cut(caption, kRawChars);
    std::wstring translated;
    ApplyColourHint(TheLanguages().Translate(rawText, &translated));
    size_t lf = translated.find(L'\n');
    if (lf == std::wstring::npos) {
        line1.clear();
        line2 = WidgetText(translated);
    } else {
        line1 = WidgetText(translated.substr(0, lf));
        line2 = WidgetText(translated.substr(lf + 1));
    }
}

// Resets every per-use field, so one widget object can be set up again for a new row.
void ZKFwidget::Setup(ZKFwnd* window_, double x_, double y_, double w_, double h_, const std::string& caption,
                      const std::string& image, uint32_t id_, const std::string& name_, uint32_t style_,
                      ZKFparm* parameter_) {
    window = window_;
    style = style_;
    name = Cut(name_, kNameChars);
    uint32_t px = 0, py = 0;
    window->GridToPixel(x_, y_, px, py);
    x = int(px);
    y = int(py);
    kind = style & UI_KIND_MASK;
    icon.reset();
    fill = {};
    textColour = {};
    requiredLevel = (style & UI_LEVEL_MASK) >> UI_LEVEL_SHIFT;
    id = id_;
    font = -1;
    iconName.clear();
    entryText.clear();
    parameter = parameter_;
    enabled = 1;
    padX = padY = 0;
    editorDrag = {};
    scroll = {};
    listFirst = listShown = listPage = listCount = 0;
    attached = nullptr;
    pressed = false;
    busyPhase = 0;
    blinkDark = false;
    columns = {};
    stateImages = {};

    // Must come before measuring, because hasText depends on line2.
    SetCaption(caption);
    if (kind == UI_TEXT_ENTRY && parameter) entryText = Cut(parameter->FormatText(true), kEntryChars);
    if ((style & UI_FONT_MASK) != UI_FONT_NONE) font = int((style & UI_FONT_MASK) >> 3);
    int textW = 0, textH = 0;
    bool hasText = !line2.empty() && font >= 0;
    // Text is measured only when the grid leaves a dimension at zero, which asks for automatic
    // size.
    if ((w_ == 0 || h_ == 0) && hasText) textW = TextWidthOf(font, line2, textH);

    uint32_t pw = 0, ph = 0;
    window->GridSize(w_, h_, pw, ph);
    width = int(pw);
    height = int(ph);
    // A lamp is a 17-pixel LED followed by its text. With text 40 wide the width is 40 + 10 + 17 =
    // 67. The height is at least 17, or 13 with UI_SMALL. The early return skips padding, LED
    // colour and any image.
    if (kind == UI_LED) {
        iconName = "Led_Round[17,17]#FFA0A0A0";
        onState = 1;
        if (width == 0) width = (hasText ? textW + 10 : 0) + 17;
        if (height == 0) height = std::max(textH, style & UI_SMALL ? 13 : 17);
        // A right-aligned lamp keeps its LED at the given x.
        if ((style & UI_ALIGN_MASK) & 0x140) x -= width - 17;
        window->SetFlow(x + width, y + height);
        return;
    }
    // Text 60 wide gives 70, or 74 when the UI_BUTTON bit is set.
    if (width == 0 && hasText) width = textW + 10 + (style & UI_BUTTON ? 4 : 0);
    if (height == 0 && hasText) height = textH;
    // Reported before the icon is considered, so an icon-sized widget reports its text-based size
    // here.
    window->SetFlow(x + width, y + height);
    hasLedColour = (style & UI_LED_MASK) != 0;
    if (kind == UI_BUTTON) padX = 7, padY = 5;
    if (!image.empty()) {
        iconName = Cut(image, kIconNameChars);
        LoadIcon();
        // When either grid dimension is zero, the icon's size replaces both, even over a measured
        // text size.
        if ((w_ == 0 || h_ == 0) && icon) {
            width = icon->Width();
            height = icon->Height();
        }
    }
    // A row without text, icon or size still gets one cell to be touched.
    uint32_t cw = 0, ch = 0;
    window->GridSize(1, 1, cw, ch);
    if (width == 0) width = int(cw);
    if (height == 0) height = int(ch);
}

// An empty name clears the icon instead of loading anything.
void ZKFwidget::LoadIcon() {
    icon = iconName.empty() ? nullptr : LoadSkinImage(iconName);
}

void ZKFwidget::Redraw() {
    if (CanRedraw()) RenderWidget(*this);
}

void ZKFwidget::Command() {
    if (window) window->DispatchCommand(id);
}

// --- input -------------------------------------------------------------------------------

void ZKFwidget::Press(int px, int py) {
    // Hidden widgets ignore presses. While the editor is open, it receives every press, and normal
    // handling does not run.
    if (!visible) return;
    if (WidgetEditing* editing = ActiveWidgetEditing()) {
        editing->OnWidgetPress(*this, px, py);
        return;
    }
    // Vertical when width <= height. The thickness t is the size of each arrow end. Modes are 1
    // for the first arrow, 5 for the last arrow, 3 for a grab of the handle, and 2 or 4 for the
    // track before or after the handle. For example, with height 200 and width 20, a press 190
    // down is at or past 180, so the mode is 5. Nothing happens when every item already fits.
    if (kind == UI_SCROLLBAR) {
        if (!enabled || listCount <= listShown) return;
        bool vertical = width <= height;
        int along = vertical ? py - y : px - x;
        int length = vertical ? height : width;
        int t = vertical ? width : height;
        if (along < t)
            scroll.mode = 1;
        else if (along >= length - t)
            scroll.mode = 5;
        else if (along >= scroll.handlePos && along < scroll.handlePos + scroll.handleLen) {
            scroll.mode = 3;
            scroll.grabOffset = along;
            scroll.grabHandlePos = scroll.handlePos;
            // A grab moves nothing by itself: Drag does the moving, so no repeat timer or click is
            // started.
            return;
        } else
            scroll.mode = along < scroll.handlePos ? 2 : 4;
        // Steps once now and starts the timer whose OnRepeatTimer keeps stepping until release
        // sets the mode to 0.
        if (window) window->SetTimer(kTimerRepeatDelay, kRepeatDelayMs);
        Click();
        return;
    }
    // The hold applies only when the operator's level suffices; otherwise Click runs at once and
    // asks for a login.
    if ((style & (UI_HOLD_ON | UI_HOLD_OFF)) && CurrentOperatorLevel() >= int(requiredLevel)) {
        double value = parameter ? parameter->Value() : 0;
        // A hold is needed when there is no parameter, for text entry, for UI_HOLD_ON with the
        // value 0, or for UI_HOLD_OFF with a nonzero value. Any other press clicks at once.
        bool hold = !parameter || kind == UI_TEXT_ENTRY || ((style & UI_HOLD_ON) && value == 0) ||
                    ((style & UI_HOLD_OFF) && value != 0);
        if (hold) {
            if (window) window->StartTimer(kTimerLongPress, kHoldMs);
            pressed = true;
            Redraw();
            return;
        }
    }
    Click();
}

// Press already hands presses to the open editor.
void ZKFwidget::PressUnlessEditing(int px, int py) {
    Press(px, py);
}

// A page is listPage, or listShown when listPage is 0. With 50 items, 10 shown and first 38, a
// page forward gives 48, which is clamped to 40. When the result is unchanged, there is no redraw
// and no command.
void ZKFwidget::ScrollClick() {
    int maxFirst = std::max(0, listCount - listShown);
    int page = listPage ? listPage : listShown;
    int first = listFirst;
    switch (scroll.mode) {
        case 1:
            first -= 1;
            break;
        case 2:
            first -= page;
            break;
        case 4:
            first += page;
            break;
        case 5:
            first += 1;
            break;
        default:
            return;
    }
    first = std::clamp(first, 0, maxFirst);
    if (first == listFirst) return;
    listFirst = first;
    Redraw();
    Command();
}

void ZKFwidget::Click() {
    if (!enabled) return;
    // A level that is too low only opens the login. The click is not repeated after logging in.
    if (CurrentOperatorLevel() < int(requiredLevel)) {
        if (ZKFpanel* panel = ZKFpanel::Instance()) panel->Login(true);
        return;
    }
    if (kind == UI_SCROLLBAR) {
        ScrollClick();
        return;
    }
    WidgetDialogs& dialogs = TheWidgetDialogs();
    // An enumeration's pop-up returns index + 1, with 0 for none. entryText is refreshed either
    // way. A change is taken from either the dialog's result or a differing text, and the widget
    // redraws even without a change.
    if (kind == UI_TEXT_ENTRY) {
        if (!parameter) {
            Command();
            return;
        }
        bool changed = false;
        if (parameter->IsEnumeration()) {
            int choice = dialogs.popupList ? dialogs.popupList(*this, *parameter) : 0;
            if (choice > 0) changed = parameter->SetInt(choice - 1);
        } else if (dialogs.keyboard) {
            changed = dialogs.keyboard(*this, *parameter, rawText);
        }
        std::string before = entryText;
        entryText = Cut(parameter->FormatText(true), kEntryChars);
        if (changed || entryText != before) {
            if (window) window->OnValueChanged();
            Command();
        }
        Redraw();
        return;
    }
    if (parameter) {
        if (parameter->IsEnumeration()) {
            int choice = dialogs.popupList ? dialogs.popupList(*this, *parameter) : 0;
            if (choice <= 0) return;
            parameter->SetInt(choice - 1);
            if (window) window->OnValueChanged();
            Command();
            return;
        }
        int value = int(parameter->Value());
        // Without UI_SECOND_LED, any nonzero value goes to 0 and 0 goes to 1, so a value of 2
        // becomes 0.
        int next = style & UI_SECOND_LED ? (value + 1) % 3 : (value == 0 ? 1 : 0);
        parameter->SetInt(next);
        if (window) window->OnValueChanged();
    }
    // Also reached with no parameter: the press is still drawn, the command dispatched and share
    // event 1 sent.
    pressed = true;
    Redraw();
    Command();
    ShareRegistry::Instance().SendEvent(id, 1);
}

void ZKFwidget::Release() {
    // Ends any editor resize. While the editor is open, nothing else happens.
    if (editorDrag.edges || ActiveWidgetEditing()) {
        editorDrag.edges = 0;
        return;
    }
    if (kind == UI_SCROLLBAR) {
        // Mode 0 makes the pending repeat timer do nothing.
        scroll.mode = 0;
        return;
    }
    pressed = false;
    // Only a momentary widget with a parameter resets it to 0 and sends the command with share
    // event 0. Others just redraw.
    bool momentary = (style & UI_MOMENTARY) && parameter;
    if (momentary) parameter->SetInt(0);
    if (visible) Redraw();
    if (!momentary) return;
    Command();
    ShareRegistry::Instance().SendEvent(id, 0);
}

void ZKFwidget::Drag(int px, int py) {
    // The editor follows the pointer itself: its changes re-activate the page under the drag.
    if (ActiveWidgetEditing() || kind != UI_SCROLLBAR || scroll.mode != 3) return;
    ScrollDrag(px, py);
}

// True while the editor is open or the scrollbar handle is grabbed.
bool ZKFwidget::FollowsFinger() const {
    return ActiveWidgetEditing() || (kind == UI_SCROLLBAR && scroll.mode == 3);
}

// The exact inverse of the handle's drawn position, so a grab without movement changes nothing.
bool ZKFwidget::ScrollDrag(int px, int py) {
    bool vertical = width <= height;
    int t = vertical ? width : height;
    // With height 200 and width 20: t is 20 and track is 200 - 40 + 6 = 166. With handleLen 30,
    // range is 136. For 40 hidden items, offset 68 gives (5440 + 136) / 272, so first is 20.
    int track = (vertical ? height : width) - 2 * t + 6;
    int span = listCount - listShown;
    // Nothing to drag when all items fit or the handle fills the track.
    if (span <= 0 || track <= scroll.handleLen) return false;
    int along = vertical ? py - y : px - x;
    int handle = scroll.grabHandlePos + along - scroll.grabOffset;
    int offset = handle - (t - 3);
    int range = track - scroll.handleLen;
    // Rounded to the nearest item, so the drawn position maps back onto the same first item.
    int first = std::clamp(int((int64_t(offset) * span * 2 + range) / (2 * int64_t(range))), 0, span);
    // A handle dragged above the track's start pins the first item.
    if (offset < 0) first = 0;
    if (first == listFirst) return false;
    listFirst = first;
    Redraw();
    Command();
    return true;
}

void ZKFwidget::OnRepeatTimer() {
    // Only arrow and page modes repeat. A grab or an idle scrollbar ignores the timer.
    if (kind == UI_SCROLLBAR && scroll.mode != 0 && scroll.mode != 3) Click();
}

void ZKFwidget::OnHoldTimer() {
    // Cleared before Click, which sets it again on its toggle path.
    pressed = false;
    Click();
}

// Returns a bitmask of edges within 7 pixels: 8 left, 4 right, 2 top, 1 bottom. A point inside but
// away from every edge gives 15, and a point outside gives 0. For example, px 95 in a widget at x
// 0, 100 wide, gives 4.
uint32_t ZKFwidget::HitEdges(int px, int py) const {
    if (px < x || px >= x + width || py < y || py >= y + height) return 0;
    uint32_t edges = 0;
    if (px - x < 7) edges |= 8;
    if (x + width - 1 - px < 7) edges |= 4;
    if (py - y < 7) edges |= 2;
    if (y + height - 1 - py < 7) edges |= 1;
    return edges ? edges : 15;
}

// --- setters -----------------------------------------------------------------------------

namespace {

// Setters may run on the command thread while the user-interface thread draws.
struct WidgetLock {
    // Recursive, so a setter's Redraw can lock the same window mutex again while drawing. With no
    // window, nothing is locked.
    explicit WidgetLock(ZKFwnd* window) {
        if (window) lock = std::unique_lock(window->Mutex());
    }
    std::unique_lock<std::recursive_mutex> lock;
};

}  // namespace

void ZKFwidget::SetTextColor(uint8_t r, uint8_t g, uint8_t b) {
    WidgetLock lock(window);
    textColour = {true, r, g, b};
    Redraw();
}

void ZKFwidget::SetTextPadding(int px, int py) {
    WidgetLock lock(window);
    padX = px;
    padY = py;
    Redraw();
}

void ZKFwidget::SetText(const char* text, bool force) {
    // Ignored unless forced or the UI_TEXT_ENTRY bit (0x800) is set in the style. After the
    // caption changes, it redraws only when the new caption carries a colour hint that is new or
    // differs.
    if (!force && !(style & 0x800)) return;
    WidgetLock lock(window);
    bool hadColour = textColour.on;
    auto colour = textColour;
    SetCaption(Cut(text ? text : "", kLineChars));
    if (textColour.on &&
        (!hadColour || colour.r != textColour.r || colour.g != textColour.g || colour.b != textColour.b))
        Redraw();
}

// vsnprintf cuts output to kRawChars characters, and a null format gives empty text. For a text
// entry, the text is cut to 79 characters and replaces entryText. Otherwise it replaces rawText,
// and the translation goes into line2 only, with no newline split and line1 kept. Unchanged text
// returns before drawing, and a hidden or dark-blinking widget is not drawn.
void ZKFwidget::SetTextF(const char* format, ...) {
    char buffer[kRawChars + 1];
    va_list args;
    va_start(args, format);
    buffer[0] = '\0';
    if (format) vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    WidgetLock lock(window);
    if (kind == UI_TEXT_ENTRY) {
        std::string text = Cut(buffer, 79);
        if (text == entryText) return;
        entryText = text;
    } else {
        if (rawText == buffer) return;
        rawText = buffer;
        std::wstring translated;
        ApplyColourHint(TheLanguages().Translate(rawText, &translated));
        line2 = WidgetText(translated);
    }
    if (CanRedraw() && visible && !blinkDark) RenderWidget(*this);
}

void ZKFwidget::SetChecked(int checked) {
    WidgetLock lock(window);
    // Compares on/off only, so going from 1 to 2 keeps onState at 1 and does not redraw.
    if ((checked != 0) == (onState != 0)) return;
    onState = checked;
    Redraw();
}

void ZKFwidget::SetIcon(const char* name_, bool blink) {
    WidgetLock lock(window);
    bool changed = false;
    // A blink change is handed to the window for this id. The icon reloads only when its name
    // differs.
    if (blink != bool(style & UI_BLINK) && window) {
        window->SetWidgetsBlinking(blink, {int(id)});
        changed = true;
    }
    std::string next = Cut(name_ ? name_ : "", kIconNameChars);
    if (next != iconName) {
        iconName = next;
        LoadIcon();
        changed = true;
    }
    if (changed) Redraw();
}

void ZKFwidget::UpdateFromParam() {
    WidgetLock lock(window);
    if (parameter) entryText = Cut(parameter->FormatText(true), kEntryChars);
    Redraw();
}

void ZKFwidget::SetEnabled(bool on) {
    WidgetLock lock(window);
    if (enabled == uint32_t(on)) return;
    enabled = on;
    Redraw();
}

void ZKFwidget::SetVisible(bool on) {
    WidgetLock lock(window);
    // The editor can force every widget to stay visible.
    if (WidgetEditing* editing = ActiveWidgetEditing(); editing && editing->ShowsAllWidgets()) on = true;
    if (visible == on) return;
    visible = on;
    Redraw();
}

void ZKFwidget::LoadStateImages(const char* base) {
    // Slot i loads base + "_" + kStates[i], so slots 1 and 2 both load the enabled image.
    static const char* const kStates[] = {"disabled", "enabled", "enabled", "pressed", "hilight"};
    WidgetLock lock(window);
    for (size_t i = 0; i < stateImages.size(); ++i)
        stateImages[i] = LoadSkinImage(std::string(base ? base : "") + "_" + kStates[i], true, true);
    Redraw();
}

void ZKFwidget::SetState(int on, uint32_t ledColour, bool blink) {
    WidgetLock lock(window);
    uint32_t before = style;
    int beforeOn = onState;
    // A ledColour of 0 keeps the current colour, and only its low three bits are used.
    if (ledColour) style = (style & ~UI_LED_MASK) | (ledColour & UI_LED_MASK);
    if (blink != bool(style & UI_BLINK) && window) window->SetWidgetsBlinking(blink, {int(id)});
    onState = on;
    hasLedColour = (style & UI_LED_MASK) != 0;
    if (onState != beforeOn || style != before) Redraw();
}

void ZKFwidget::SetColumns(std::initializer_list<uint32_t> descriptors) {
    WidgetLock lock(window);
    columns = {};
    size_t n = 0;
    for (uint32_t d : descriptors) {
        // Copies descriptors until the first 0 or until the columns are full. Unused slots stay 0.
        if (d == 0 || n >= columns.size()) break;
        columns[n++] = d;
    }
}

void ZKFwidget::SetBackgroundFill(int r, uint8_t g, uint8_t b, uint8_t opacity) {
    WidgetLock lock(window);
    // A negative r clears the fill.
    fill = r < 0 ? decltype(fill){} : decltype(fill){true, uint8_t(r), g, b, opacity};
    Redraw();
}

}  // namespace zkf
