/*
 * Edits one parameter with an on-screen keyboard in a modal window: a numeric pad for numeric-only
 * parameters, otherwise a full text keyboard with shift and caps sets, optionally beside a
 * companion page. The constructor lays out, draws, adds keys and starts the parameter's edit.
 * Widget keys (OnCommand) and hardware characters (HandleKey) both end in Character, which edits
 * buffer_ and reparses it into the parameter after each change. Enter commits and ends the loop
 * with 1 only while the last parse was valid; Esc, or destroying the window while still editing,
 * cancels. EditWithKeyboard wraps one run.
 */
#include "framework/ui/modal/ZKFkeyboard.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string_view>

#include "framework/core/parameters/ZKFparm.h"
#include "framework/ui/draw/Blur.h"
#include "framework/ui/modal/KeyboardCompanion.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/skin/SkinImage.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "framework/ui/window/ToolkitLog.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

namespace TF = plat::TextFormat;

constexpr uint32_t kLetterStyle = UI_BUTTON | UI_CENTER | UI_FONT_BIG;
constexpr uint32_t kSmallKeyStyle = UI_BUTTON | UI_CENTER | UI_FONT_SMALL;
constexpr const char* kKeyChars = "+-.()*!#<[]=%?@>:_\\/abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr const char* kBackspaceImage = "ZKF/Keyboard_bks";
constexpr const char* kEnterImage = "ZKF/Keyboard_enter";
constexpr char32_t kBullet = U'\u2022';

// A coordinate is clamped to 0..4095 and offset by 4096, so 250 becomes 4346 and -3 becomes 4096.
double Pixels(int v) {
    return 4096.0 + std::clamp(v, 0, 4095);
}

// One conversion of a floating, signed or unsigned kind, and nothing else that printf reads.
char SingleConversion(const std::string& format) {
    char kind = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        // Flags, width, precision and l are skipped to reach the conversion letter. "%.2f mm"
        // gives 'f' and "%d%%" gives 'd', while "%d/%d" or a trailing "%" gives 0.
        size_t j = format.find_first_not_of("-+ #0123456789.l", i + 1);
        if (j == std::string::npos || kind) return 0;
        kind = format[j];
        i = j;
    }
    return kind;
}

std::string FormatLimit(const ZKFparm& p, double limit) {
    // The display offset is added, as for shown values, and snprintf gets the type its conversion
    // reads; any other kind, or an integer out of range, falls back to "%g". "%d" with 99.7 gives
    // "99", and "%u" with -5 gives "-5".
    double v = limit + p.DisplayOffset();
    std::string format = p.FormatString();
    char kind = SingleConversion(format);
    char buf[64];
    if (kind && std::strchr("feEgGaA", kind))
        snprintf(buf, sizeof buf, format.c_str(), v);
    else if (kind && std::strchr("di", kind) && std::fabs(v) < 2e9)
        snprintf(buf, sizeof buf, format.c_str(), int(v));
    else if (kind && std::strchr("uxX", kind) && v >= 0 && v < 4e9)
        snprintf(buf, sizeof buf, format.c_str(), unsigned(v));
    else
        snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The stored text to type on; a float's "12.500000" is shown as "12.5", the same value.
std::string EditText(ZKFparm& p) {
    std::string text = p.FormatText(false);
    bool real = p.Type() == ParmType::Float || p.Type() == ParmType::Double;
    // Only a text with a decimal point is trimmed: "3.000000" becomes "3", while "100" keeps its
    // zeros.
    if (real && text.find('.') != std::string::npos) {
        while (!text.empty() && text.back() == '0') text.pop_back();
        if (!text.empty() && text.back() == '.') text.pop_back();
    }
    if (text.size() > ZKFkeyboard::kBufferChars) text.resize(ZKFkeyboard::kBufferChars);
    return text;
}

size_t Utf8Length(const std::string& s) {
    // Counts code points by skipping UTF-8 continuation bytes, so a two-byte letter followed by
    // "1" counts 2.
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (uint8_t(c) & 0xC0) != 0x80; }));
}

}  // namespace

// Each step needs the one before it: the companion is built before Layout reads its extent, Layout
// sets rect_ and key sizes for drawing and keys, and rejected keys are disabled once they exist.
// The log text takes the old value before the edit starts. Without a created window the
// constructor returns before BeginEdit, so editing_ stays false.
ZKFkeyboard::ZKFkeyboard(ZKFwnd& parent, const std::string& title, ZKFparm& parameter, bool hideText)
    : ModalWindow(parent),
      parameter_(parameter),
      hide_(hideText),
      numeric_(parameter.IsNumericOnly()),
      companion_(KeyboardCompanion(parameter)) {
    // A hidden entry (a password) is never written to the log.
    if (parameter_.Name()[0] && !hide_)
        logPrefix_ = std::string(parameter_.Name()) + " changed from " + parameter_.FormatText(true) + " to";
    // Built first: its extent sizes the keyboard.
    if (companion_) {
        companionWindowBefore_ = companion_->Window();
        companion_->Build();
    }
    OpenOverPanel();
    if (!IsCreated()) return;
    Layout(PanelSize());
    DrawGround();
    AddTitle(title);
    if (numeric_)
        AddNumericPad();
    else
        AddTextKeys();
    ShowCompanion();
    DisableRejectedKeys();
    // BeginEdit comes before any SetText from typing; editing_ marks an edit still to be ended or
    // cancelled.
    parameter_.BeginEdit();
    editing_ = true;
    // A value from before that lies outside the limits shown is not committed as it stands.
    if (!WithinLimits(parameter_.Value())) valid_ = 0;
    // The Def key is disabled on the same test that makes DefaultValue refuse.
    if (!WithinLimits(parameter_.Default())) GetWidget(int(kDefaultId)).SetEnabled(false);
    buffer_ = EditText(parameter_);
    // IsReady is still false here, so ShowSets only picks the visible letter set without drawing.
    ShowSets();
    Reveal();
    // After Reveal the value line is drawn, and Enter is enabled or disabled from valid_.
    DrawValueLine();
}

ZKFkeyboard::~ZKFkeyboard() {
    StopCommandThread();
    // Closing without Enter or Esc cancels the edit.
    if (editing_) parameter_.CancelEdit();
    if (companion_) {
        DropWidgets();
        companion_->SetWindow(companionWindowBefore_);
    }
}

void ZKFkeyboard::Layout(plat::Size panel) {
    ZKFpanel* zp = ZKFpanel::Instance();
    PanelGrid grid = zp ? zp->Grid() : PanelGrid{79, 59, 0, 0};
    marginX_ = grid.marginX;
    marginY_ = grid.marginY;
    // Panels up to 1024 wide get a full-panel keyboard of grid-cell keys: 1024x600 with 79x59
    // cells and no margins holds 12 columns by 10 rows. Wider panels get a centred floating
    // keyboard of 100x60 keys.
    if (panel.width <= 1024) {
        floating_ = false;
        rect_ = {0, 0, panel.width, panel.height};
        keyW_ = std::max(1, grid.cellWidth);
        keyH_ = std::max(1, grid.cellHeight);
        columns_ = (panel.width - 2 * marginX_) / keyW_;
        rows_ = (panel.height - 2 * marginY_) / keyH_;
        return;
    }
    floating_ = true;
    keyW_ = 100;
    keyH_ = 60;
    SetCellSize(uint32_t(keyW_), uint32_t(keyH_));
    // The floating keyboard is 1024x550, or 550x550 for the pad, and a companion widens it to its
    // extent in keys plus 20. On a 1280x800 panel the text keyboard lands at (128, 125), 10
    // columns by 9 rows.
    int w = numeric_ ? 550 : 1024, h = 550;
    if (companion_) {
        w = std::max(int(keyW_ * companion_->ExtentX()), w) + 20;
        h = std::max(int(keyH_ * companion_->ExtentY()), h);
    }
    w = std::min(w, panel.width);
    h = std::min(h, panel.height);
    rect_ = {(panel.width - w) / 2, (panel.height - h) / 2, w, h};
    columns_ = w / keyW_;
    rows_ = h / keyH_;
}

void ZKFkeyboard::DrawGround() {
    std::shared_ptr<const SkinTheme> theme = ActiveTheme();
    std::lock_guard lock(Mutex());
    // The floating keyboard frames its rectangle over the captured screen. The full-panel one
    // passes zeros to BlurBackground and stretches the theme's keyboard ground, when there is one,
    // over the whole panel.
    if (floating_) {
        BlurBackground(BackgroundBitmap(), nullptr, 10, rect_.x, rect_.y, rect_.w, rect_.h, PanelSize());
        BackgroundDc().Attach(BackgroundBitmap());
        BackgroundDc().DrawRectShadow(rect_.x, rect_.y, rect_.w, rect_.h, 5, 0, 128);
        SkinBitmap ground = LoadSkinImage("ZKF/Floating_ground");
        BackgroundDc().DrawSkinFrame(rect_.x, rect_.y, rect_.w, rect_.h, ground.get(), 255);
        return;
    }
    BlurBackground(BackgroundBitmap(), nullptr, 0, 0, 0, 0, 0, PanelSize());
    BackgroundDc().Attach(BackgroundBitmap());
    const plat::Bitmap* ground = theme ? theme->keyboardGround.get() : nullptr;
    if (ground) BackgroundDc().DrawImageStretched(rect_.x, rect_.y, rect_.w, rect_.h, ground, 255, 0);
}

void ZKFkeyboard::AddTitle(const std::string& title) {
    WidgetEntry row;
    row.id = uint16_t(kTitleId);
    row.x = Pixels(rect_.x);
    row.y = Pixels(rect_.y);
    row.w = Pixels(rect_.w);
    row.h = Pixels(keyH_);
    row.caption = title;
    row.style = UI_PLAIN | UI_SHADOW | UI_CENTER | UI_FONT_HUGE;
    NewFormWidget(row, true);
}

ZKFwidget* ZKFkeyboard::AddKey(const KeySpec& key, int x, int y, int w, int h, uint32_t style) {
    WidgetEntry row;
    row.id = uint16_t(key.id);
    row.x = Pixels(x);
    row.y = Pixels(y);
    row.w = Pixels(w);
    row.h = Pixels(h);
    row.caption = key.caption;
    if (key.image) row.image = key.image;
    row.style = style;
    return NewFormWidget(row, true);
}

void ZKFkeyboard::AddNumericPad() {
    static const KeySpec kRows[5][4] = {
        {{kEscId, "Esc", nullptr, 1},
         {kDefaultId, "Def", nullptr, 1},
         {kClearId, "AC", nullptr, 1},
         {kBackspaceId, "", kBackspaceImage, 1}},
        {{kCharBase + '1', "1", nullptr, 1},
         {kCharBase + '2', "2", nullptr, 1},
         {kCharBase + '3', "3", nullptr, 1},
         {kCharBase + '-', "-", nullptr, 1}},
        {{kCharBase + '4', "4", nullptr, 1},
         {kCharBase + '5', "5", nullptr, 1},
         {kCharBase + '6', "6", nullptr, 1},
         {kCharBase + '+', "+", nullptr, 1}},
        {{kCharBase + '7', "7", nullptr, 1},
         {kCharBase + '8', "8", nullptr, 1},
         {kCharBase + '9', "9", nullptr, 1},
         {kEnterId, "", kEnterImage, 1}},
        {{kCharBase + '0', "0", nullptr, 2},
         {kCharBase + '.', ".", nullptr, 1},
         {0, "", nullptr, 0},
         {0, "", nullptr, 0}},
    };
    // The pad is four keys wide and centred below the title row and value line: a 550 wide
    // keyboard of 100 px keys starts at rect_.x + 75.
    int x0 = rect_.x + (rect_.w - 4 * keyW_) / 2;
    for (int r = 0; r < 5; ++r) {
        int y = rect_.y + marginY_ + (3 + r) * keyH_;
        int x = x0;
        for (const KeySpec& key : kRows[r]) {
            // An id of 0 ends a row early; the last row leaves its fourth place free for the
            // two-row Enter key above it.
            if (key.id == 0) break;
            int w = int(key.width * keyW_);
            int h = key.id == kEnterId ? 2 * keyH_ : keyH_;
            AddKey(key, x, y, w, h, kLetterStyle);
            x += w;
        }
    }
}

void ZKFkeyboard::AddTextKeys() {
    // Every row is 14 key widths, and the floating keyboard keeps 60 px of margin. At 1024 wide, k
    // is 68 and rows start 36 px in.
    int k = floating_ ? (rect_.w - 60) / 14 : rect_.w / 14;
    int x0 = rect_.x + (rect_.w - 14 * k) / 2;
    auto rowY = [&](int n) { return rect_.y + n * keyH_; };
    // A run of character keys: lower[i] and upper[i] share a place.
    auto charRun = [&](int& x, int y, std::string_view lower, std::string_view upper) {
        for (size_t i = 0; i < lower.size(); ++i) {
            char lo = lower[i];
            ZKFwidget* key =
                AddKey({kCharBase + uint8_t(lo), std::string(1, lo), nullptr, 1}, x, y, k, keyH_, kLetterStyle);
            // Paired keys stack at one place and ShowSets shows one of them; keys of an unpaired
            // run belong to no set and are always shown.
            if (!upper.empty()) {
                char up = upper[i];
                lowerSet_.push_back(key);
                upperSet_.push_back(
                    AddKey({kCharBase + uint8_t(up), std::string(1, up), nullptr, 1}, x, y, k, keyH_, kLetterStyle));
            }
            x += k;
        }
    };
    int wide = int(1.5 * k);
    int x = x0;
    AddKey({kEscId, "Esc", nullptr, 1.5}, x, rowY(3), wide, keyH_, kLetterStyle);
    x += wide;
    charRun(x, rowY(3), "1234567890/", "");
    AddKey({kBackspaceId, "", kBackspaceImage, 1.5}, x, rowY(3), wide, keyH_, kLetterStyle);

    x = x0;
    charRun(x, rowY(4), "()qwertyuiop+*", "[]QWERTYUIOP=%");

    x = x0;
    AddKey({kCapsId, "Caps lock", nullptr, 1.5}, x, rowY(5), wide, keyH_, kSmallKeyStyle | UI_LED_GREEN);
    x += wide;
    charRun(x, rowY(5), "!asdfghjkl#", "?ASDFGHJKL@");
    AddKey({kEnterId, "", kEnterImage, 1.5}, x, rowY(5), wide, keyH_, kLetterStyle);

    x = x0;
    AddKey({kShiftId, "Shift", nullptr, 2}, x, rowY(6), 2 * k, keyH_, kSmallKeyStyle);
    x += 2 * k;
    charRun(x, rowY(6), "'zxcvbnm.-", "'ZXCVBNM:_");
    AddKey({kShift2Id, "Shift", nullptr, 2}, x, rowY(6), 2 * k, keyH_, kSmallKeyStyle);

    AddKey({kCharBase + ' ', " ", nullptr, 7}, x0 + int(3.5 * k), rowY(7), 7 * k, keyH_, kSmallKeyStyle);
}

void ZKFkeyboard::DisableRejectedKeys() {
    for (const char* c = kKeyChars; *c; ++c) {
        // Both stacked keys of a rejected character match its id and are disabled. Keys for
        // characters outside kKeyChars, such as space and the apostrophe, stay enabled, and
        // Character still refuses them.
        if (!parameter_.IsRejectedChar(*c)) continue;
        for (ZKFwidget* w : Widgets())
            if (w->id == kCharBase + uint8_t(*c)) w->enabled = 0;
    }
}

// The companion page lives in the keyboard while it is open: its rows count from the keyboard's
// corner in key cells, it sees every command first (an active page of this window) and the
// window's refresh timer refreshes it.
void ZKFkeyboard::ShowCompanion() {
    if (!companion_) return;
    companion_->SetWindow(this);
    companion_->Expand();
    if (!floating_) companion_->Prepare(*this);
    SetOrigin(rect_.x, rect_.y);
    companion_->ApplyLayout(companion_->Rows());
    LayoutOwnForm(companion_->Rows(), companion_->PresetId(), true);
    AddActivePage(companion_);
    companion_->OnShow();
    companion_->Refresh(false);
}

// --- input -------------------------------------------------------------------------------

void ZKFkeyboard::OnCommand(uint32_t id, uint64_t param, bool async) {
    // Asynchronous commands are ignored. Enter, Esc and Backspace are sent on as characters 13, 27
    // and 8, so on-screen keys and HandleKey share one path through Character.
    if (async) return;
    switch (id) {
        case kEnterId:
            Character(13);
            return;
        case kEscId:
            Character(27);
            return;
        case kBackspaceId:
            Character(8);
            return;
        case kDefaultId:
            DefaultValue();
            return;
        case kClearId:
            Clear();
            return;
        case kCapsId:
            caps_ = !caps_;
            ShowSets();
            return;
        case kShiftId:
        case kShift2Id:
            shift_ = !shift_;
            ShowSets();
            return;
        default:
            break;
    }
    // Character keys carry kCharBase plus their printable ASCII code; any other id is ignored
    // here.
    if (id < kCharBase + 32 || id > kCharBase + 126) return;
    // The typed character comes from the id of the key shown, so Shift does not change it. Shift
    // is only marked to drop on this press's release, while Caps stays on until pressed again.
    if (shift_) oneShot_ = true;
    Character(char32_t(id - kCharBase));
}

void ZKFkeyboard::HandleKey(const plat::Event& e) {
    if (e.type == plat::EventType::Char) Character(e.ch);
}

void ZKFkeyboard::OnPress(bool background, int x, int y) {
    // The clear mark is drawn only on the text keyboard with a non-empty buffer, and a press
    // counts only then.
    if (!numeric_ && !buffer_.empty() && ClearMark().Contains(plat::Point{x, y})) Clear();
}

void ZKFkeyboard::OnRelease(bool background, int x, int y) {
    // Releasing the Shift key itself leaves oneShot_ false, so Shift stays on until a character
    // has been typed and released.
    if (!oneShot_) return;
    oneShot_ = false;
    shift_ = false;
    ShowSets();
}

void ZKFkeyboard::Character(char32_t c) {
    if (!editing_) return;
    if (c == 8) {
        // One byte is one character, since only printable ASCII is typed. The buffer is reparsed
        // even when it was already empty.
        if (!buffer_.empty()) buffer_.pop_back();
        Parse();
        return;
    }
    if (c == 13) {
        // Enter does nothing until the last parse succeeded; code 1 is what EditWithKeyboard
        // counts as entered.
        if (!valid_) return;
        parameter_.EndEdit();
        editing_ = false;
        if (!logPrefix_.empty()) ToolkitLog("%s %s", logPrefix_.c_str(), parameter_.FormatText(true).c_str());
        EndModalLoop(1);
        return;
    }
    if (c == 27) {
        parameter_.CancelEdit();
        editing_ = false;
        EndModalLoop(0);
        return;
    }
    // Parameter texts and their lengths count bytes: printable ASCII only.
    if (c < 32 || c > 126) return;
    char ch = char(c);
    if (parameter_.IsRejectedChar(ch)) return;
    // On the pad a sign is taken only as the first character, so "-5" can be typed but "5-"
    // cannot.
    if ((ch == '+' || ch == '-') && numeric_ && !buffer_.empty()) return;
    if (int(buffer_.size()) >= MaxLength()) return;
    buffer_.push_back(ch);
    Parse();
}

int ZKFkeyboard::MaxLength() const {
    uint32_t length = parameter_.InputLength();
    // An input length of 0 means kBufferChars, and every length is capped at kBufferChars.
    return int(std::min<size_t>(length ? length : kBufferChars, kBufferChars));
}

void ZKFkeyboard::Parse() {
    // Each change goes into the parameter at once, and valid_ records whether SetText accepted it,
    // which gates Enter.
    valid_ = parameter_.SetText(buffer_.c_str(), true) ? 1 : 0;
    DrawValueLine();
}

bool ZKFkeyboard::WithinLimits(double value) const {
    const double min = parameter_.Minimum(), max = parameter_.Maximum();
    // Text keyboards, and parameters whose minimum equals their maximum, have no limits; otherwise
    // both ends are included.
    return !numeric_ || min == max || (value >= min && value <= max);
}

void ZKFkeyboard::DefaultValue() {
    // A default the limits exclude (one that stands for "not set yet") is no value to commit.
    if (!WithinLimits(parameter_.Default())) return;
    valid_ = 1;
    parameter_.ResetToDefault();
    // Typing goes on from the value shown, not from what was typed before.
    buffer_ = EditText(parameter_);
    DrawValueLine();
}

void ZKFkeyboard::Clear() {
    buffer_.clear();
    Parse();
}

void ZKFkeyboard::ShowSets() {
    // The upper set shows when exactly one of Shift and Caps is on, so both on shows lower case.
    bool upper = shift_ != caps_;
    std::lock_guard lock(Mutex());
    for (ZKFwidget* w : lowerSet_) w->visible = !upper;
    for (ZKFwidget* w : upperSet_) w->visible = upper;
    for (ZKFwidget* w : Widgets()) {
        if (w->id == kCapsId) w->onState = caps_;
        if (w->id == kShiftId || w->id == kShift2Id) w->onState = shift_;
    }
    if (IsReady()) RedrawAll();
}

// --- value line --------------------------------------------------------------------------

plat::Rect ZKFkeyboard::ValueLine() const {
    // The line is as wide as the pad on numeric keyboards, otherwise two keys narrower than the
    // keyboard. On a full-panel keyboard 1024 wide with 12 columns of 79, it is 790 wide at x 117.
    int w = numeric_ ? 4 * keyW_ : (columns_ - 2) * keyW_;
    return {rect_.x + (rect_.w - w) / 2, rect_.y + marginY_ + keyH_, w, keyH_};
}

plat::Rect ZKFkeyboard::ClearMark() const {
    plat::Rect r = ValueLine();
    // The clear mark is a kClearMark square 50 px in from the line's right end. The text
    // keyboard's text box stops 60 px short so text does not run under it.
    return {r.x + r.w - 50, r.y + (r.h - kClearMark) / 2, kClearMark, kClearMark};
}

void ZKFkeyboard::DrawValueLine() {
    plat::Rect r = ValueLine();
    {
        std::lock_guard lock(Mutex());
        // Erases 10 px around the line so the previous bevel and text go.
        RestoreBackground(r.x - 10, r.y - 10, r.w + 20, r.h + 20);
        ZKFdc& dc = DrawingDc();
        dc.DrawBevel(r.x, r.y, r.w, r.h, 0, 1);
        std::string display = parameter_.FormatText(true);
        // A hidden entry shows one bullet per code point of the formatted value: its length but
        // not its characters.
        std::wstring bullets(Utf8Length(display), wchar_t(kBullet));
        plat::Rect box = numeric_ ? plat::Rect::FromEdges(r.x + 10, r.y + 3, r.Right() - 20, r.y + keyH_ - 6)
                                  : plat::Rect::FromEdges(r.x + 10, r.y + 3, r.Right() - 60, r.y + keyH_ - 6);
        auto width = [&] {
            return hide_ ? dc.GetTextExtentW(bullets.c_str(), -1).width : dc.GetTextExtentA(display.c_str(), -1).width;
        };
        // One font slot smaller at a time until the text fits its box, TINY at the least.
        int slot = int(UI_FONT_HUGE >> 3);
        // The font flag shifted right by 3 is the slot number. If no size fits, the loop leaves
        // slot at TINY's, which is then selected.
        for (; slot > int(UI_FONT_TINY >> 3); --slot) {
            dc.SelectFont(uint32_t(slot) << 3);
            if (width() <= box.w) break;
        }
        dc.SelectFont(uint32_t(slot) << 3);
        dc.SetTextColor(plat::Rgb(0, 0, 0));
        uint32_t format = (numeric_ ? TF::Right : TF::Left) | TF::VCenter | TF::SingleLine;
        if (hide_)
            dc.DrawTextW(bullets.c_str(), -1, box, format);
        else
            dc.DrawTextA(display.c_str(), -1, box, format);
        // Limits are labelled in small type at the top and bottom left of the line, only on the
        // pad and only when minimum and maximum differ.
        if (numeric_ && parameter_.Minimum() != parameter_.Maximum()) {
            dc.SelectFont(UI_FONT_SMALL);
            std::string max = "Max: " + FormatLimit(parameter_, parameter_.Maximum());
            std::string min = "Min: " + FormatLimit(parameter_, parameter_.Minimum());
            dc.DrawTextA(max.c_str(), -1, plat::Rect::FromEdges(r.x + 10, r.y + 3, r.x + 100, r.y + 21),
                         TF::Left | TF::VCenter | TF::SingleLine);
            dc.DrawTextA(min.c_str(), -1, plat::Rect::FromEdges(r.x + 10, r.y + keyH_ - 23, r.x + 100, r.y + keyH_ - 3),
                         TF::Left | TF::VCenter | TF::SingleLine);
        }
        if (!numeric_ && !buffer_.empty()) {
            SkinBitmap mark = LoadSkinImage("ZKF/Icon_CloseWnd[40,40]");
            plat::Rect m = ClearMark();
            dc.DrawImage(m.x, m.y, mark.get(), 255);
        }
    }
    Flush(r.x - 10, r.y - 10, r.w + 20, r.h + 20);
    // Enter follows the last parse, and the companion is refreshed with each drawing of the value.
    GetWidget(int(kEnterId)).SetEnabled(valid_ != 0);
    if (companion_) companion_->Refresh(false);
}

bool EditWithKeyboard(ZKFwnd& window, const std::string& title, ZKFparm& parameter, bool hideText) {
    int result = 0;
    {
        // Scoped so the keyboard is destroyed, cancelling an unfinished edit and returning the
        // focus, before the parent is told of a change and redrawn.
        ZKFkeyboard keyboard(window, title, parameter, hideText);
        result = keyboard.RunModalLoop();
    }
    const bool entered = result == 1;
    if (entered) window.OnValueChanged();
    window.RedrawAll();
    return entered;
}

}  // namespace zkf
