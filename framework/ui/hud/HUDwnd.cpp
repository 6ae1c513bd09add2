/*
 * Runs a small topmost window drawn in an off-screen bitmap: Paint fills the bitmap with the black
 * colour key, draws the rounded frame, close dot and title, lets the subclass draw through
 * DrawFrame and DrawValues, and flushes it to the window. A timer repaints only the values every
 * valuesMs_. Pointer presses close the window, go to the subclass below the title strip, fire
 * title buttons or drag the window, whose title strip stays on screen. The platform window is made
 * on the first Create and afterwards only moved, shown and hidden.
 */
#include "framework/ui/hud/HUDwnd.h"

#include <algorithm>

#include "framework/ui/panel/ZKFpanel.h"
#include "platform/display/EventLoop.h"
#include "platform/gfx/FontRegistry.h"
#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

const plat::Pixel kGrey = plat::Rgb(128, 128, 128);
const plat::Pixel kDark = plat::Rgb(40, 40, 40);
const plat::Pixel kWhite = plat::Rgb(255, 255, 255);
const plat::Pixel kFramePen = plat::Rgb(200, 200, 200);
// Black is the colour key: what is drawn black shows the panel through.
const plat::Pixel kTransparent = plat::Rgb(0, 0, 0);
constexpr int64_t kTicksPerSecond = 10'000'000;  // the monotonic clock's 100 ns ticks

}  // namespace

HUDwnd::~HUDwnd() {
    window_.reset();
}

plat::Rect HUDwnd::ScreenRect() const {
    return window_ ? window_->ScreenRect() : plat::Rect{};
}

void HUDwnd::Create(int x, int y, int width, int height, const char* title, plat::EventLoop* loop) {
    // While the window is open, Create changes nothing.
    if (open_) return;
    if (!loop) {
        ZKFpanel* panel = ZKFpanel::Instance();
        loop = panel ? panel->Loop() : nullptr;
    }
    if (!loop || width < 1 || height < 1) return;
    loop_ = loop;
    plat::Size screen = loop->Backend().ScreenSize();
    // Negative coordinates count from the right or bottom: x -10 with width 190 on a 1920-wide
    // screen gives 1920 - 190 - 10 = 1720.
    if (x < 0) x = screen.width - width + x;
    if (y < 0) y = screen.height - height + y;
    title_ = std::string(title ? title : "").substr(0, kTitleChars);
    width_ = width;
    height_ = height;
    surface_ = plat::Bitmap(width, height, kTransparent);
    titleFont_ = plat::FontRegistry::Instance().CreateFont({"Arial", 14, 0, 700, false});
    smallFont_ = plat::FontRegistry::Instance().CreateFont({"Arial", 10, 0, 700, false});
    plat::Point origin = KeepTitleOnScreen({x, y});
    plat::Rect rect{origin.x, origin.y, width, height};
    if (!window_) {
        // The callbacks capture this; the window that owns them is released first in the
        // destructor.
        window_ = std::make_unique<plat::Window>(*loop, rect, plat::ZClass::Topmost);
        window_->callbacks.onPointer = [this](const plat::Event& e) { OnPointer(e); };
        window_->callbacks.onTimer = [this](int id) {
            if (id == kValuesTimer) RepaintValues();
        };
        window_->callbacks.onPaint = [this] { Paint(); };
        window_->SetOpacity(kOpacity);
        window_->SetColorKey(kTransparent);
    } else {
        window_->SetScreenRect(rect);
        window_->RaiseToTop();
    }
    open_ = true;
    dragging_ = false;
    window_->Show(true);
    loop->SetTimer(*window_, kValuesTimer, valuesMs_);
    Paint();
}

// The platform window stays until destruction, hidden: Close is often called from the window's
// own click, which must not destroy the window that is handling it.
void HUDwnd::Close() {
    if (!open_) return;
    open_ = false;
    dragging_ = false;
    if (loop_) loop_->KillTimer(*window_, kValuesTimer);
    window_->Show(false);
}

void HUDwnd::SetValuesPeriod(uint32_t ms) {
    valuesMs_ = ms;
    // While the window is closed the period is only stored, and the next Create starts the timer
    // with it.
    if (open_ && loop_) loop_->SetTimer(*window_, kValuesTimer, ms);
}

void HUDwnd::Resize(int width, int height) {
    if (!window_ || width < 1 || height < 1) return;
    width_ = width;
    height_ = height;
    surface_ = plat::Bitmap(width, height, kTransparent);
    plat::Rect r = window_->ScreenRect();
    window_->SetScreenRect({r.x, r.y, width, height});
    Paint();
}

plat::Point HUDwnd::KeepTitleOnScreen(plat::Point origin) const {
    plat::Size screen = loop_->Backend().ScreenSize();
    int maxX = std::max(0, screen.width - width_);
    // x keeps the whole width on screen and y only the title strip, so the window can hang off the
    // bottom yet still be grabbed; max(0, ...) pins an oversized window to 0.
    int maxY = std::max(0, screen.height - kTitleStrip);
    return {std::clamp(origin.x, 0, maxX), std::clamp(origin.y, 0, maxY)};
}

// --- drawing ------------------------------------------------------------------------------

void HUDwnd::PrepareText(plat::Canvas& dc) const {
    dc.SetFont(titleFont_);
    dc.SetTextColor(kWhite);
    // The opaque grey background lets RepaintValues draw new values over the old ones without
    // clearing the surface.
    dc.SetBackgroundMode(plat::BackgroundMode::Opaque);
    dc.SetBackgroundColor(kGrey);
}

void HUDwnd::FlushSurface() {
    if (window_) window_->Flush(surface_, surface_.Bounds());
}

void HUDwnd::Redraw() {
    Paint();
}

void HUDwnd::Paint() {
    if (!open_) return;
    plat::Canvas dc(surface_);
    surface_.Fill(kTransparent);
    dc.SetPen({plat::PenStyle::Solid, 1, kGrey});
    dc.SetBrush({false, kGrey});
    dc.DrawRoundRect(ClientRect(), 15, 15);
    dc.SetPen({plat::PenStyle::Solid, 1, kDark});
    dc.SetBrush({false, kDark});
    dc.DrawRoundRect(BodyRect(), 15, 15);
    dc.FillRect(plat::Rect::FromEdges(0, 8, width_, 16), kDark);
    dc.SetPen({plat::PenStyle::Solid, 1, kFramePen});
    dc.SetBrush({false, kWhite});
    // The white dot is the close button, which OnDown answers in the top-left 20 by 20 pixels.
    dc.DrawEllipse(plat::Rect::FromEdges(5, 2, 16, 13));
    dc.SetFont(titleFont_);
    dc.SetTextColor(kWhite);
    dc.SetBackgroundMode(plat::BackgroundMode::Transparent);
    dc.DrawText(plat::DecodeText(title_), plat::Rect::FromEdges(20, 1, width_ - 20, 20),
                textFormat_ | plat::TextFormat::SingleLine);
    // Text state is set again before each subclass call, since DrawFrame may change it.
    PrepareText(dc);
    DrawFrame(dc);
    PrepareText(dc);
    DrawValues(dc);
    FlushSurface();
}

void HUDwnd::RepaintValues() {
    if (!open_) return;
    plat::Canvas dc(surface_);
    PrepareText(dc);
    DrawValues(dc);
    FlushSurface();
}

void HUDwnd::DrawRowValue(plat::Canvas& dc, int row, const char* text) {
    // Row r spans y 20 + 14r to 34 + 14r, right-aligned between 80 and 10 px from the right edge:
    // row 2 is 48 to 62.
    dc.DrawText(plat::DecodeText(text ? text : ""),
                plat::Rect::FromEdges(width_ - 80, 20 + 14 * row, width_ - 10, 34 + 14 * row),
                plat::TextFormat::Right | plat::TextFormat::SingleLine);
}

void HUDwnd::DrawBitmap(plat::Canvas& dc, int x, int y, const plat::Bitmap& bitmap) {
    dc.Blend({x, y}, bitmap, bitmap.Bounds());
}

double HUDwnd::TicksToMs(int64_t ticks) {
    // Example: 25,000 ticks * 1000 / 10,000,000 = 2.5 ms.
    return double(ticks) * 1000.0 / double(kTicksPerSecond);
}

// --- pointer ------------------------------------------------------------------------------

void HUDwnd::OnPointer(const plat::Event& e) {
    if (!open_) return;
    switch (e.type) {
        case plat::EventType::PointerDown:
            OnDown(e.pos, e.modifiers);
            break;
        case plat::EventType::PointerMove:
            OnMove(e.pos);
            break;
        case plat::EventType::PointerUp:
            dragging_ = false;
            break;
        default:
            break;
    }
}

void HUDwnd::OnDown(plat::Point p, uint32_t modifiers) {
    if (p.x < 20 && p.y < 20) {
        Close();
        return;
    }
    if (p.y >= kTitleStrip) {
        OnBodyClick(modifiers, p);
        return;
    }
    int count = int(titleButtons_.size());
    // Title buttons are matched by x span in list order and reported reversed: with three buttons,
    // the first in the list is 2.
    for (int i = 0; i < count; ++i)
        if (p.x >= titleButtons_[size_t(i)].from && p.x <= titleButtons_[size_t(i)].to) {
            OnTitleButton(count - 1 - i, p);
            return;
        }
    plat::Rect r = window_->ScreenRect();
    dragging_ = true;
    grab_ = p;
    lastScreen_ = {r.x + p.x, r.y + p.y};
}

void HUDwnd::OnMove(plat::Point p) {
    if (!dragging_) return;
    plat::Rect r = window_->ScreenRect();
    // p is window-relative, so it is made a screen point first; subtracting grab_ keeps the
    // pressed point under the pointer: with the window at 100, a grab at 30 and the pointer at 50,
    // the origin becomes 120.
    plat::Point screen{r.x + p.x, r.y + p.y};
    plat::Point origin = KeepTitleOnScreen({screen.x - grab_.x, screen.y - grab_.y});
    window_->SetScreenRect({origin.x, origin.y, r.w, r.h});
    lastScreen_ = screen;
}

}  // namespace zkf
