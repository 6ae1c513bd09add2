/*
 * Keeps a platform window with two same-sized bitmaps: a drawing layer that widgets render into
 * and Flush copies to the screen, and a background layer holding skins and group frames that can
 * be restored, saved and stacked. ActivatePage drops the old widgets, builds the page's rows and
 * places them with LayoutForm, then redraws and flushes; `ready_` holds back Flush until that is
 * done. Pointer events are scaled to logical coordinates, hit-tested through widgets and their
 * attached chains, and passed to the pressed widget. Timers drive refresh and blinking, the busy
 * animation, press repeat, long press and user countdowns. Long commands go through ExecuteAsync
 * to the command thread; `mutex_` guards the layers and rendering, and `pagesMutex_` guards the
 * active page list.
 */
#include "framework/ui/window/ZKFwnd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "framework/core/languages/Languages.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/page/PageRegistry.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/widget/RenderWidget.h"
#include "framework/ui/widget/WidgetLook.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "framework/ui/window/ToolkitLog.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

// The blink phase is shared by every window, so all blinking widgets blink together.
std::atomic<bool> gBlinkDark{false};
// One main observer slot plus four extra slots. They are atomics so the setters store them without
// taking `mutex_` while Flush reads them.
std::atomic<ZKFwnd::FlushObserver> gFlushObserver{nullptr};
std::array<std::atomic<ZKFwnd::FlushObserver>, 4> gMoreFlushObservers{};

// GetWidget returns this for an unknown id, so callers always get a reference; it is one static
// object, so writes through it are shared by every caller.
ZKFwidget& BlankWidget() {
    static ZKFwidget blank;
    return blank;
}

}  // namespace

ZKFwnd::ZKFwnd() {
    // The runner is set here so it exists before any Submit, as the command thread requires.
    commands_.SetRunner([this](uint32_t id) { RunAsync(id); });
}

ZKFwnd::~ZKFwnd() {
    // The command thread is stopped first, so a running command finishes before the window and its
    // timers go away.
    StopCommandThread();
    DestroyWindow();
}

void ZKFwnd::Create(plat::EventLoop& loop, const plat::Rect& screenRect, plat::ZClass zclass) {
    loop_ = &loop;
    ZKFpanel* panel = ZKFpanel::Instance();
    // The logical size comes from the panel when it has a positive width, and from the screen rect
    // otherwise; both layers get this size, which RestoreBackground relies on.
    plat::Size size = panel && panel->LogicalWidth() > 0 ? plat::Size{panel->LogicalWidth(), panel->LogicalHeight()}
                                                         : plat::Size{screenRect.w, screenRect.h};
    {
        std::lock_guard lock(mutex_);
        drawing_ = plat::Bitmap(size.width, size.height);
        background_ = std::make_unique<plat::Bitmap>(size.width, size.height);
        drawingDc_.Attach(drawing_);
        backgroundDc_.Attach(*background_);
    }
    window_ = std::make_unique<plat::Window>(loop, screenRect, zclass);
    windowId_ = window_->Id();
    window_->callbacks.onPointer = [this](const plat::Event& e) {
        switch (e.type) {
            case plat::EventType::PointerDown:
                OnLButtonDown(e.pos, e.time);
                break;
            case plat::EventType::PointerMove:
                OnMouseMove(e.pos);
                break;
            case plat::EventType::PointerUp:
                OnLButtonUp(e.pos);
                break;
            default:
                break;
        }
    };
    window_->callbacks.onKey = [this](const plat::Event& e) { HandleKey(e); };
    window_->callbacks.onTimer = [this](int id) { OnTimer(id); };
    window_->callbacks.onPaint = [this] { OnPaint(); };
    window_->callbacks.onPosted = [this](plat::Event& e) { HandlePosted(e); };
    window_->callbacks.onDrop = [this](const plat::Event& e) { HandleDrop(e); };
    window_->Show(true);
    SetTimer(kTimerRefresh, kRefreshMs);
    if (panel) panel->PushWindow(this);
}

void ZKFwnd::DestroyWindow() {
    if (!window_) return;
    if (ZKFpanel* panel = ZKFpanel::Instance()) panel->PopWindow(this);
    // Timers are killed while `window_` still exists, because KillTimer does nothing once
    // `window_` is reset.
    for (int id : {kTimerRefresh, kTimerBusy, kTimerRepeatDelay, kTimerRepeat, kTimerLongPress}) KillTimer(id);
    for (int id = kTimerUserFirst; id <= kTimerUserLast; ++id) KillTimer(id);
    windowId_ = 0;
    window_.reset();
}

// --- widgets and forms -------------------------------------------------------------------

void ZKFwnd::AddWidget(ZKFwidget* widget) {
    // Capacity grows by `kWidgetListStep` entries at a time instead of by the vector's own growth.
    if (widgets_.size() == widgets_.capacity()) widgets_.reserve(widgets_.capacity() + kWidgetListStep);
    widgets_.push_back(widget);
}

// Widgets are not freed here; they are only marked uncreated and unlinked. Clearing `pressed_`
// keeps a later release or timer from reaching a dropped widget.
void ZKFwnd::DropWidgets() {
    std::lock_guard lock(mutex_);
    for (ZKFwidget* w : widgets_) {
        w->created = false;
        w->attached = nullptr;
    }
    widgets_.clear();
    pressed_ = nullptr;
}

void ZKFwnd::RedrawAll() {
    std::lock_guard lock(mutex_);
    for (ZKFwidget* w : widgets_)
        if (w->visible) RenderWidget(*w);
}

// The overlap test uses strict bounds, so widgets that only touch the region are skipped. For
// example, a widget at x=0 with width 10 is not redrawn for a region starting at x=10.
void ZKFwnd::RedrawWidgetsIn(int x, int y, int w, int h) {
    std::lock_guard lock(mutex_);
    for (ZKFwidget* widget : widgets_)
        if (widget->visible && widget->x < x + w && x < widget->x + widget->width && widget->y < y + h &&
            y < widget->y + widget->height)
            RenderWidget(*widget);
}

ZKFwidget& ZKFwnd::GetWidget(int id) {
    for (ZKFwidget* w : widgets_)
        if (w->id == uint32_t(id)) return *w;
    return BlankWidget();
}

void ZKFwnd::Cell(uint32_t& w, uint32_t& h) const {
    ZKFpanel* panel = ZKFpanel::Instance();
    // A cell size set on the window overrides the panel grid; with neither, a cell is 1 pixel.
    w = cellW_ ? cellW_ : panel ? uint32_t(panel->Grid().cellWidth) : 1;
    h = cellH_ ? cellH_ : panel ? uint32_t(panel->Grid().cellHeight) : 1;
}

// -1 returns the flow position set by the last group frame, as is. Values of 4096 and above carry
// pixels in the low 12 bits plus the origin, so 4196 gives 100+origin. Other values are cells:
// with 40-pixel cells, margin 5 and origin 0, 2.5 gives 105.
int ZKFwnd::GridPosition(double v, bool vertical) {
    ZKFpanel* panel = ZKFpanel::Instance();
    int origin = vertical ? originY_ : originX_;
    if (v == -1) return vertical ? flowY_ : flowX_;
    if (v >= 4096) return (int(v) & 0xfff) + origin;
    uint32_t cw = 0, ch = 0;
    Cell(cw, ch);
    int margin = panel ? (vertical ? panel->Grid().marginY : panel->Grid().marginX) : 0;
    return int((vertical ? ch : cw) * v + margin) + origin;
}

void ZKFwnd::GridToPixel(double x, double y, uint32_t& px, uint32_t& py) {
    px = uint32_t(GridPosition(x, false));
    py = uint32_t(GridPosition(y, true));
}

void ZKFwnd::GridSize(double w, double h, uint32_t& pw, uint32_t& ph) const {
    uint32_t cw = 0, ch = 0;
    Cell(cw, ch);
    // Same 4096 pixel encoding; zero or negative sizes give 0, and cell counts truncate, so 1.5
    // cells of 40 gives 60.
    auto convert = [](double v, uint32_t cell) -> uint32_t {
        if (v >= 4096) return uint32_t(int(v) & 0xfff);
        if (v <= 0) return 0;
        return uint32_t(cell * v);
    };
    pw = convert(w, cw);
    ph = convert(h, ch);
}

uint32_t ZKFwnd::GridExtent(double v, bool vertical) const {
    uint32_t cw = 0, ch = 0, pw = 0, ph = 0;
    Cell(cw, ch);
    GridSize(v, v, pw, ph);
    // A size of 0 means one whole cell here, unlike GridSize, which would give 0.
    if (v == 0) return vertical ? ch : cw;
    return vertical ? ph : pw;
}

// Static rows only draw frames into the background and become no widget. Other rows take the pool
// widget with the row's id (the row is skipped if there is none), or a new owned widget.
// `previous` advances only past real widgets, so the attach flag links the last placed widget to
// this one, building the chains HitTest follows.
void ZKFwnd::LayoutForm(bool usePool, std::vector<WidgetEntry>& rows, uint32_t presetId, bool visible) {
    ZKFpanel* panel = ZKFpanel::Instance();
    bool framed = false;
    ZKFwidget* previous = nullptr;
    for (WidgetEntry& row : rows) {
        if ((row.style & UI_KIND_MASK) == UI_STATIC) {
            DrawGroupFrame(row);
            framed = true;
            continue;
        }
        ZKFwidget* w = nullptr;
        if (usePool) {
            w = panel ? panel->Pool(row.id) : nullptr;
            if (!w) continue;
            w->Setup(this, row.x, row.y, row.w, row.h, row.caption, row.image, row.id, row.name, row.style,
                     ZKFparms::Current().Lookup(row.id));
            w->created = true;
            w->visible = visible;
            AddWidget(w);
        } else {
            w = NewFormWidget(row, visible);
        }
        // This points into `rows`, so it is valid only while that vector is neither freed nor
        // resized.
        w->sourceRow = &row;
        if (presetId != 0 && presetId == row.id) w->SetChecked(1);
        if ((row.style & UI_ATTACHED) && previous) previous->attached = w;
        previous = w;
    }
    if (framed) {
        std::lock_guard lock(mutex_);
        // Frames were drawn only into the background, so the background is drawn onto the drawing
        // layer to make them visible.
        drawingDc_.DrawImage(0, 0, background_.get(), -1);
    }
}

ZKFwidget* ZKFwnd::NewFormWidget(const WidgetEntry& row, bool visible) {
    auto widget = std::make_unique<ZKFwidget>();
    ZKFwidget* w = widget.get();
    ownWidgets_.push_back(std::move(widget));
    w->Setup(this, row.x, row.y, row.w, row.h, row.caption, row.image, row.id, row.name, row.style,
             row.id > 0 ? ZKFparms::Current().Lookup(row.id) : nullptr);
    w->created = true;
    w->visible = visible;
    AddWidget(w);
    return w;
}

void ZKFwnd::DrawGroupFrame(const WidgetEntry& row) {
    std::u32string caption = WidgetText(TheLanguages().Translate(row.caption));
    int x = GridPosition(row.x, false), y = GridPosition(row.y, true);
    // Rows placed afterwards with coordinate -1 start at this frame's top-left corner.
    flowX_ = x;
    flowY_ = y;
    int w = int(GridExtent(row.w, false)), h = int(GridExtent(row.h, true));
    std::shared_ptr<const SkinTheme> theme = ActiveTheme();
    std::lock_guard lock(mutex_);
    ZKFdc& dc = backgroundDc_;
    int indent = 0;
    uint32_t colour = row.style & UI_LED_MASK;
    if ((row.style & UI_LED_ROUND) && theme && colour < uint32_t(SkinTheme::kRoundLedColours)) {
        SkinBitmap led = theme->LedRound(int(colour), true);
        dc.DrawImage(x, y - 16, led.get(), 255);
        // The LED sits left of the caption, and the caption's clip box widens by this indent to
        // cover it.
        indent = 12;
    }
    plat::Size text{};
    std::wstring wide(caption.begin(), caption.end());
    if (!caption.empty()) {
        dc.SelectFont(row.style);
        text = dc.GetTextExtentW(wide.c_str(), -1);
        plat::Size layer = background_->GetSize();
        dc.SetClip(0, 0, layer.width, layer.height, 5);
        // The clip is set up around the caption's box before the frame is drawn, and reset with
        // zeros before the caption text.
        dc.SetClip(x + 10 - indent, y - 10 - text.height / 2, text.width + 10 + indent, text.height, 4);
    }
    if (theme) {
        SkinBitmap frame = theme->Rect(row.style & UI_ALTERNATE_SKIN ? 1 : 0, row.style & UI_FILLED ? 1 : 0);
        // The frame reaches 13 px out to the left and top, so it is 26 px wider and 24 px taller
        // than the area.
        dc.DrawSkinFrame(x - 13, y - 13, w + 26, h + 24, frame.get(), 255);
    }
    dc.SetClip(0, 0, 0, 0, 0);
    if (!caption.empty()) {
        dc.SetTextColor(GroupCaptionColour());
        dc.DrawTextW(
            wide.c_str(), -1,
            plat::Rect::FromEdges(x + 10, y - 10 - text.height / 2, x + 20 + text.width, y - 10 + text.height / 2 + 1),
            plat::TextFormat::Center | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
    }
}

// The id list stops at the first 0, and ids with no pool widget are skipped. Switching off clears
// the dark phase and redraws, so the widget is not left dark. Switching on only joins `blinkSet_`;
// the next refresh tick blinks it.
void ZKFwnd::SetWidgetsBlinking(bool on, std::initializer_list<int> ids) {
    ZKFpanel* panel = ZKFpanel::Instance();
    if (!panel) return;
    std::lock_guard lock(mutex_);
    for (int id : ids) {
        if (id == 0) break;
        ZKFwidget* w = panel->Pool(uint32_t(id));
        if (!w) continue;
        if (on) {
            w->style |= UI_BLINK;
            blinkSet_.insert(uint32_t(id));
        } else {
            w->style &= ~UI_BLINK;
            blinkSet_.erase(uint32_t(id));
            w->blinkDark = false;
            RenderWidget(*w);
        }
    }
}

// --- layers and screen -------------------------------------------------------------------

void ZKFwnd::SetBackground(const plat::Bitmap* bitmap) {
    std::shared_ptr<const SkinTheme> theme;
    // With no bitmap given, the theme background is used; with none of either, the layer is filled
    // with the default ground colour.
    if (!bitmap) {
        theme = ActiveTheme();
        bitmap = theme ? theme->background.get() : nullptr;
    }
    std::lock_guard lock(mutex_);
    if (!bitmap) {
        background_->Fill(DefaultGround());
        return;
    }
    backgroundDc_.DrawImage(0, 0, bitmap, -1);
}

void ZKFwnd::RestoreBackground(int x, int y, int w, int h) {
    std::lock_guard lock(mutex_);
    plat::Rect layer = drawing_.Bounds();
    // A zero width or height means the layer's full extent, and the result is clipped to the
    // layer. For example, x=10 with w=0 on an 800-wide layer copies 790 columns.
    plat::Rect r{x, y, w ? w : layer.w, h ? h : layer.h};
    r = r.Intersect(layer);
    // Rows are copied raw, so nothing is done unless both layers have the same size.
    if (r.Empty() || background_->GetSize() != drawing_.GetSize()) return;
    for (int row = r.y; row < r.Bottom(); ++row)
        std::memcpy(drawing_.Row(row) + r.x, background_->Row(row) + r.x, size_t(r.w) * sizeof(plat::Pixel));
}

void ZKFwnd::PushBackground() {
    std::lock_guard lock(mutex_);
    if (int(backgroundStack_.size()) >= kBackgroundStackDepth) {
        ToolkitLog("Background not saved: %d already saved", kBackgroundStackDepth);
        return;
    }
    backgroundStack_.push_back(std::move(background_));
    // What is on the drawing layer now becomes what RestoreBackground returns to, until
    // PopBackground brings back the saved layer.
    background_ = std::make_unique<plat::Bitmap>(drawing_);
    backgroundDc_.Attach(*background_);
}

void ZKFwnd::PopBackground() {
    std::lock_guard lock(mutex_);
    if (backgroundStack_.empty()) return;
    background_ = std::move(backgroundStack_.back());
    backgroundStack_.pop_back();
    // The background object has changed, so the DC must be reattached to it.
    backgroundDc_.Attach(*background_);
}

void ZKFwnd::Flush(int x, int y, int w, int h) {
    // `ready_` is false while a page is being activated, so half-built screens are not shown.
    if (!ready_ || !window_) return;
    std::lock_guard lock(mutex_);
    plat::Rect layer = drawing_.Bounds();
    plat::Rect r = plat::Rect{x, y, w ? w : layer.w, h ? h : layer.h}.Intersect(layer);
    if (r.Empty()) return;
    window_->Flush(drawing_, r);
    // Observers get the clipped rectangle and are called while `mutex_` is still held.
    if (FlushObserver observer = gFlushObserver.load()) observer(*this, r);
    for (const auto& slot : gMoreFlushObservers)
        if (FlushObserver observer = slot.load()) observer(*this, r);
}

void ZKFwnd::SetFlushObserver(FlushObserver observer) {
    gFlushObserver = observer;
}

bool ZKFwnd::AddFlushObserver(FlushObserver observer) {
    for (auto& slot : gMoreFlushObservers) {
        FlushObserver expected = nullptr;
        // An observer that is already present counts as added; otherwise the first empty slot is
        // claimed atomically. When all four are taken, false is returned.
        if (slot.load() == observer || slot.compare_exchange_strong(expected, observer)) return true;
        // On failure the exchange loads the slot's value; if another thread stored the same
        // observer there meanwhile, it is present.
        if (expected == observer) return true;
    }
    return false;
}

void ZKFwnd::CopyDrawingBuffer(plat::Bitmap& out) {
    std::lock_guard lock(mutex_);
    out = drawing_;
}

void ZKFwnd::OnPaint() {
    Flush(0, 0, 0, 0);
}

// --- pointer -----------------------------------------------------------------------------

plat::Point ZKFwnd::ToLogical(plat::Point p) const {
    // Coordinates are divided by the display scale and truncated, so 300 at scale 1.5 becomes 200.
    if (displayScale_ > 0) return {int(p.x / displayScale_), int(p.y / displayScale_)};
    return p;
}

ZKFwidget* ZKFwnd::HitTest(ZKFwidget* w, int x, int y, int depth) {
    // A chain longer than the list is a loop in the links.
    if (!w || !w->visible || depth > int(widgets_.size())) return nullptr;
    // The attached chain is tried first, so a widget attached after another wins where they
    // overlap. The strict bounds exclude a widget's own edges.
    if (ZKFwidget* hit = HitTest(w->attached, x, y, depth + 1)) return hit;
    if (w->x < x && x < w->x + w->width && w->y < y && y < w->y + w->height) return w;
    return nullptr;
}

ZKFwidget* ZKFwnd::Hit(int x, int y) {
    // While an async command holds `busyLock_`, every press misses all widgets.
    if (busyLock_) return nullptr;
    for (ZKFwidget* w : widgets_)
        if (ZKFwidget* hit = HitTest(w, x, y, 0)) return hit;
    return nullptr;
}

void ZKFwnd::OnLButtonDown(plat::Point point, int64_t time) {
    if (ZKFpanel* panel = ZKFpanel::Instance()) panel->NoteTouch();
    // Presses queued while a command was being dispatched are dropped.
    if (time < dispatchStamp_) return;
    // `hadBackgroundPress_` is cleared only by a double press, so a widget press between two
    // background presses does not reset it.
    bool doublePress = hadBackgroundPress_ && time - lastBackgroundPress_ < kDoublePressMs;
    plat::Point p = ToLogical(point);
    buttonDown_ = true;
    pressX_ = p.x;
    pressY_ = p.y;
    if (ZKFwidget* hit = Hit(p.x, p.y)) {
        OnPress(false, p.x, p.y);
        pressed_ = hit;
        hit->Press(p.x, p.y);
    } else if (doublePress) {
        OnDoubleClick(true, p.x, p.y);
        hadBackgroundPress_ = false;
    } else {
        OnPress(true, p.x, p.y);
        hadBackgroundPress_ = true;
        lastBackgroundPress_ = time;
    }
}

void ZKFwnd::OnMouseMove(plat::Point point) {
    plat::Point p = ToLogical(point);
    UpdateEditorCursor(p.x, p.y);
    if (!buttonDown_) return;
    // A swipe means moving more than 350 px left while staying within 80 px vertically, unless the
    // pressed widget follows the finger. It is tested on every move, so one swipe can call
    // OnSwipeLeft repeatedly.
    if (pressX_ - p.x > 350 && std::abs(p.y - pressY_) < 80 && !PressOwned()) OnSwipeLeft();
    OnMove(pressed_ == nullptr, p.x, p.y);
    if (pressed_) pressed_->Drag(p.x, p.y);
}

bool ZKFwnd::PressOwned() const {
    return pressed_ && pressed_->FollowsFinger();
}

void ZKFwnd::OnLButtonUp(plat::Point point) {
    // A release with no recorded press, such as one after a dropped press, is ignored.
    if (!buttonDown_) return;
    buttonDown_ = false;
    plat::Point p = ToLogical(point);
    ZKFwidget* w = pressed_;
    if (w) w->Release();
    OnRelease(w == nullptr, p.x, p.y);
    pressed_ = nullptr;
    // The repeat and long-press timers stop with the release, so none fires for a finished press.
    KillTimer(kTimerRepeatDelay);
    KillTimer(kTimerRepeat);
    KillTimer(kTimerLongPress);
}

void ZKFwnd::PostMouseMessage(plat::EventType type, int x, int y, int64_t time) {
    if (!loop_ || !window_) return;
    plat::Size layer = drawing_.GetSize();
    plat::Rect screen = window_->ScreenRect();
    plat::Event e;
    e.type = type;
    e.time = time;
    // Coordinates are clamped into the drawing layer and offset by the window's screen origin, so
    // the posted event looks like a screen pointer event.
    e.pos = {screen.x + std::clamp(x, 0, std::max(0, layer.width - 1)),
             screen.y + std::clamp(y, 0, std::max(0, layer.height - 1))};
    loop_->Post(std::move(e));
}

// --- timers ------------------------------------------------------------------------------

void ZKFwnd::SetTimer(int id, uint32_t ms) {
    if (loop_ && window_) loop_->SetTimer(*window_, id, ms);
}

void ZKFwnd::KillTimer(int id) {
    if (loop_ && window_) loop_->KillTimer(*window_, id);
}

void ZKFwnd::StartTimer(int id, uint32_t ms, uint16_t repeats) {
    // Only the long-press and user timers can be started here; other ids are ignored. For long
    // press, 0 ms means `kLongPressMs`.
    if (id == kTimerLongPress) {
        SetTimer(id, ms ? ms : kLongPressMs);
    } else if (id >= kTimerUserFirst && id <= kTimerUserLast) {
        userTimerCounts_[size_t(id - kTimerUserFirst)] = repeats;
        SetTimer(id, ms);
    }
}

void ZKFwnd::StopTimer(int id) {
    if (id >= kTimerUserFirst && id <= kTimerUserLast) userTimerCounts_[size_t(id - kTimerUserFirst)] = 0;
    KillTimer(id);
}

uint16_t ZKFwnd::UserTimerCount(int id) const {
    return id >= kTimerUserFirst && id <= kTimerUserLast ? userTimerCounts_[size_t(id - kTimerUserFirst)] : 0;
}

void ZKFwnd::OnTimer(int id) {
    switch (id) {
        case kTimerRefresh:
            ++tickCounter_;
            // Each refresh tick also flips the blink phase, through RefreshPages(true).
            RefreshPages(true);
            return;
        case kTimerBusy: {
            ZKFwidget* w = busyWidget_.load();
            if (!w) {
                KillTimer(kTimerBusy);
                return;
            }
            std::lock_guard lock(mutex_);
            // Checked again under the lock, because RunAsync may clear `busyWidget_` at the same
            // time. With no busy widget, the next tick kills the timer.
            if (busyWidget_.load() != w) return;
            // Alternating 1 and 2 animates the widget; RunAsync sets 0 when the command ends.
            w->busyPhase = w->busyPhase == 1 ? 2 : 1;
            RenderWidget(*w);
            return;
        }
        case kTimerRepeatDelay:
            // The delay fires once: it gives the first repeat, then starts the steady repeat
            // timer.
            KillTimer(kTimerRepeatDelay);
            if (pressed_) {
                pressed_->OnRepeatTimer();
                SetTimer(kTimerRepeat, kRepeatMs);
            }
            return;
        case kTimerRepeat:
            if (pressed_)
                pressed_->OnRepeatTimer();
            else
                KillTimer(kTimerRepeat);
            return;
        case kTimerLongPress: {
            KillTimer(kTimerLongPress);
            if (ZKFwidget* w = pressed_) {
                w->OnHoldTimer();
                w->Release();
                // The hold ended the press; the finger's later release must not release again.
                if (pressed_ == w) pressed_ = nullptr;
                return;
            }
            // With no pressed widget, the long press counts only if the pointer, read now from the
            // loop, is still within `kLongPressSlop` of where the press began.
            if (!loop_ || !window_) return;
            plat::Point screen = loop_->PointerPosition();
            plat::Rect r = window_->ScreenRect();
            plat::Point p = ToLogical({screen.x - r.x, screen.y - r.y});
            if (std::abs(p.x - pressX_) < kLongPressSlop && std::abs(p.y - pressY_) < kLongPressSlop)
                OnLongPress(true, pressX_, pressY_);
            return;
        }
        default:
            break;
    }
    if (id >= kTimerUserFirst && id <= kTimerUserLast) {
        // OnUserTimer still runs on the last firing, so repeats=3 gives three calls before the
        // timer is killed.
        uint16_t& count = userTimerCounts_[size_t(id - kTimerUserFirst)];
        --count;  // 16 bits: a count of 0 wraps and gives 65536 firings
        if (count == 0) KillTimer(id);
        OnUserTimer(id);
    }
}

// --- pages and commands ------------------------------------------------------------------

void ZKFwnd::HandlePosted(plat::Event& e) {
    if (e.message == WM_ZKF_REACTIVATE) ShowPage(nullptr);
}

void ZKFwnd::PostReactivatePage() {
    plat::WindowId target = windowId_.load();
    // `windowId_` is 0 after DestroyWindow, so nothing is posted for a destroyed window.
    if (!loop_ || target == 0) return;
    // Addressed to this window: untargeted posts go to the main window, whatever asked.
    plat::Event e;
    e.type = plat::EventType::Posted;
    e.message = WM_ZKF_REACTIVATE;
    e.window = target;
    loop_->Post(std::move(e));
}

void ZKFwnd::ShowPage(const char* name) {
    // A null name rebuilds the current page from scratch; an unknown name does nothing.
    if (!name) {
        if (ZKFpage* current = GetCurrentPage()) ActivatePage(current);
        return;
    }
    if (ZKFpage* page = PageRegistry::Instance().Find(name)) ActivatePage(page);
}

ZKFpage* ZKFwnd::GetCurrentPage() const {
    std::lock_guard lock(pagesMutex_);
    // The front entry is the current page.
    return activePages_.empty() ? nullptr : activePages_.front();
}

std::vector<ZKFpage*> ZKFwnd::ActivePages() const {
    std::lock_guard lock(pagesMutex_);
    return activePages_;
}

bool ZKFwnd::AddActivePage(ZKFpage* page) {
    std::lock_guard lock(pagesMutex_);
    if (int(activePages_.size()) >= kMaxActivePages) {
        // The page name is cut to 63 characters in the log line.
        ToolkitLog("Page \"%.63s\" not activated: %d pages active", page->Name().c_str(), kMaxActivePages);
        return false;
    }
    activePages_.push_back(page);
    return true;
}

void ZKFwnd::ActivatePage(ZKFpage* page) {
    // The order matters: flushing is held back, old pages get OnLeave, widgets are dropped and the
    // list is cleared before the new page builds, lays out and shows. `ready_` is set again only
    // after RedrawAll, so the single full Flush shows the finished page. With a null page, the
    // window is left empty but is still redrawn and flushed.
    ready_ = false;
    for (ZKFpage* p : ActivePages()) p->OnLeave();
    DropWidgets();
    {
        std::lock_guard lock(pagesMutex_);
        activePages_.clear();
    }
    if (page) {
        AddActivePage(page);
        page->SetWindow(this);
        page->Build();
        page->Expand();
        for (ZKFpage* p : ActivePages()) p->ApplyLayout(page->Rows());
        blinkSet_.clear();
        // The blink set is rebuilt from this page's rows, so blinking from the old page does not
        // carry over.
        for (const WidgetEntry& row : page->Rows())
            if (row.style & UI_BLINK) blinkSet_.insert(row.id);
        page->Prepare(*this);
        LayoutForm(true, page->Rows(), page->PresetId(), true);
        for (ZKFpage* p : ActivePages()) p->OnShow();
    }
    for (ZKFpage* p : ActivePages()) p->Refresh(false);
    OnRefresh(false);
    RedrawAll();
    ready_ = true;
    Flush(0, 0, 0, 0);
}

void ZKFwnd::RefreshPages(bool tick) {
    if (tick) {
        // The phase is shared by every window. Each tick flips it and copies it into each blinking
        // pool widget, redrawing the visible ones.
        bool dark = !gBlinkDark.load();
        gBlinkDark = dark;
        if (ZKFpanel* panel = ZKFpanel::Instance()) {
            std::lock_guard lock(mutex_);
            for (uint32_t id : blinkSet_) {
                ZKFwidget* w = panel->Pool(id);
                if (!w) continue;
                w->blinkDark = dark;
                if (w->visible) RenderWidget(*w);
            }
        }
    }
    for (ZKFpage* p : ActivePages()) p->Refresh(tick);
    OnRefresh(tick);
}

void ZKFwnd::TakeDispatchStamp() {
    if (!loop_) return;
    // Input carries the time it happened, so a press made while the command ran is older than
    // the stamp however late it is read; pumping first covers back ends that stamp on reading.
    loop_->PumpInput();
    // OnLButtonDown drops presses whose time is earlier than this stamp.
    dispatchStamp_ = loop_->Now();
}

void ZKFwnd::DispatchCommand(uint32_t id) {
    bool handled = false;
    // Active pages get the command in order, and the first that returns true stops the search;
    // otherwise the window's OnCommand handles it. The stamp is taken afterwards, so presses made
    // during the command are discarded.
    for (ZKFpage* p : ActivePages())
        if ((handled = p->OnCommand(id, false))) break;
    if (!handled) OnCommand(id, 0, false);
    TakeDispatchStamp();
}

uint32_t ZKFwnd::ExecuteAsync(uint32_t id, bool markBusy) {
    bool startBusyTimer = false;
    // Waits up to 500 ms for a previous command and returns its id if it is still held, or 0 once
    // this one is handed over. The lambda runs only on hand-over: it clears the busy widget, and
    // with `markBusy` it locks presses and picks the first widget with this id to animate.
    uint32_t running = commands_.Submit(id, std::chrono::milliseconds(500), [&] {
        busyWidget_ = nullptr;
        if (!markBusy) return;
        busyLock_ = true;
        for (ZKFwidget* w : widgets_)
            if (w->id == id) {
                busyWidget_ = w;
                startBusyTimer = true;
                break;
            }
    });
    // The busy timer is started after Submit returns, outside the hand-over lock.
    if (startBusyTimer) SetTimer(kTimerBusy, kBusyMs);
    return running;
}

ZKFwidget* ZKFwnd::BusyWidget() const {
    return busyWidget_.load();
}

// Runs on the command thread, with the same dispatch order as DispatchCommand but with the async
// flag set.
void ZKFwnd::RunAsync(uint32_t id) {
    ToolkitLog("Start async execution ID:%d.%d", int(id), 0);
    bool handled = false;
    for (ZKFpage* p : ActivePages())
        if ((handled = p->OnCommand(id, true))) break;
    if (!handled) OnCommand(id, 0, true);
    // The exchange clears the busy widget, so the next busy tick finds none and kills its timer.
    // The widget's phase is reset to 0 and it is redrawn.
    if (ZKFwidget* w = busyWidget_.exchange(nullptr)) {
        std::lock_guard lock(mutex_);
        w->busyPhase = 0;
        RenderWidget(*w);
    }
    // Presses reach widgets again only once the command has ended.
    busyLock_ = false;
}

}  // namespace zkf
