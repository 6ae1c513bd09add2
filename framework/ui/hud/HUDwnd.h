#pragma once
// Base of the small always-on-top diagnostic windows floating over the panel (the monitors and
// the layout editor): a dark rounded frame with a title strip, a close mark and title buttons,
// dragged by its strip and repainting its changing values on a timer. Subclasses supply what is
// drawn and what a click does through the hooks.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/Window.h"
#include "platform/gfx/Bitmap.h"
#include "platform/gfx/Canvas.h"
#include "platform/gfx/Font.h"

namespace plat {
class EventLoop;
}

namespace zkf {

class HUDwnd {
public:
    static constexpr int kTitleStrip = 20;
    static constexpr int kBodyOffset = 15;
    static constexpr int kValuesTimer = 1;
    static constexpr uint32_t kValuesMs = 500;
    static constexpr size_t kTitleChars = 63;
    static constexpr uint8_t kOpacity = 240;

    // An x-range of the title strip that acts as a button, both ends included.
    struct TitleButton {
        int16_t from = 0, to = 0;
    };

    HUDwnd() = default;
    virtual ~HUDwnd();
    HUDwnd(const HUDwnd&) = delete;
    HUDwnd& operator=(const HUDwnd&) = delete;

    // Hooks.
    virtual void Close();
    virtual void DrawValues(plat::Canvas& dc) {}
    virtual void Sample() {}
    virtual void DrawFrame(plat::Canvas& dc) {}
    // flags: the plat::Modifier bits held at the press.
    virtual void OnBodyClick(uint32_t flags, plat::Point p) {}
    virtual void OnTitleButton(int index, plat::Point p) {}

    // A negative x counts from the screen's right edge, a negative y from its bottom. The title
    // strip is kept on screen. Nothing happens while open. On the panel's loop unless one is given.
    void Create(int x, int y, int width, int height, const char* title, plat::EventLoop* loop = nullptr);
    void Resize(int width, int height);
    void RepaintValues();
    // The whole window drawn again.
    void Redraw();
    void DrawRowValue(plat::Canvas& dc, int row, const char* text);
    void DrawBitmap(plat::Canvas& dc, int x, int y, const plat::Bitmap& bitmap);
    static double TicksToMs(int64_t ticks);

    bool IsOpen() const { return open_; }
    bool IsDragging() const { return dragging_; }
    plat::Rect ScreenRect() const;
    plat::Rect ClientRect() const { return {0, 0, width_, height_}; }
    plat::Rect BodyRect() const { return {0, kBodyOffset, width_, height_ - kBodyOffset}; }
    const std::string& Title() const { return title_; }
    plat::Window* PlatformWindow() { return window_.get(); }

protected:
    void SetTitleButtons(std::vector<TitleButton> buttons) { titleButtons_ = std::move(buttons); }
    void SetTextFormat(uint32_t format) { textFormat_ = format; }
    void SetValuesPeriod(uint32_t ms);
    // Title font, white text on an opaque grey ground: what DrawFrame and DrawValues start with.
    void PrepareText(plat::Canvas& dc) const;
    const plat::FontPtr& TitleFont() const { return titleFont_; }
    const plat::FontPtr& SmallFont() const { return smallFont_; }
    plat::Bitmap& Surface() { return surface_; }
    void FlushSurface();
    plat::EventLoop* Loop() const { return loop_; }

private:
    void OnPointer(const plat::Event& e);
    void OnDown(plat::Point p, uint32_t modifiers);
    void OnMove(plat::Point p);
    void Paint();
    plat::Point KeepTitleOnScreen(plat::Point origin) const;

    plat::EventLoop* loop_ = nullptr;
    std::unique_ptr<plat::Window> window_;
    plat::Bitmap surface_;
    plat::FontPtr titleFont_, smallFont_;
    std::string title_;
    std::vector<TitleButton> titleButtons_;
    int width_ = 0, height_ = 0;
    uint32_t textFormat_ = 1;  // centred
    uint32_t valuesMs_ = kValuesMs;
    plat::Point grab_, lastScreen_;
    bool dragging_ = false;
    bool open_ = false;
};

}  // namespace zkf
