#pragma once
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/DisplayBackend.h"
#include "platform/display/InputClock.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Cursor;
union SDL_Event;

namespace plat {

struct SdlOptions {
    bool windowed = false;  // a desktop window instead of full screen
    Size size;              // screen size; 0 = the display's own mode
    std::string title = "jovarex";
    // Maps normalised touch positions (x, y) to (a x + b y + c, d x + e y + f) for a glass that
    // is rotated or not calibrated; SDL applies none itself.
    std::array<float, 6> touchMatrix = {1, 0, 0, 0, 1, 0};
    // A window this many times the screen size (to show the panel on a smaller monitor); the
    // renderer scales and pointer positions come back in screen pixels.
    float windowScale = 1.0f;
    // Full screen on a window system, this part of the display only (when it lies on it): a
    // borderless window there, which is then the whole screen; the rest of the display keeps
    // what it shows.
    Rect area{};
    // The video driver to use when SDL_VIDEODRIVER names none; empty = SDL's own order.
    std::string driver{};
};

// The panel's real display: KMSDRM full screen on the machine, or a window on X11/Wayland.
// The first touch finger is the pointer; touches are not turned into mouse events. Input
// carries the time it happened: on X11 the server's time of the event, elsewhere SDL's own
// stamp, which SDL takes when it reads the event from the system.
class SdlBackend final : public DisplayBackend {
public:
    // Null when SDL cannot open a display here (the reason is logged).
    static std::unique_ptr<SdlBackend> Open(const SdlOptions& options);
    ~SdlBackend() override;

    const char* Name() const override { return "sdl2"; }
    Size ScreenSize() const override { return size_; }
    void Pump(std::vector<Event>& out, int64_t now) override;
    void Wait(int timeoutMs) override;
    void Wake() override;
    void Present(const Bitmap& screen, const std::vector<Rect>& rects) override;
    void SetCursor(CursorShape shape) override;
    void ShowCursor(bool show) override;
    void SetTitle(const std::string& title) override;

    // Where the screen begins on the display: not its corner when an area was given.
    Point ScreenOrigin() const { return origin_; }
    // What the renderer shows, read back (for tests).
    Bitmap ReadScreen();
    std::string VideoDriver() const;

private:
    SdlBackend() = default;
    // An SDL event with the X server's time of the X event it was made from, when known.
    struct Taken {
        std::unique_ptr<SDL_Event> event;
        std::optional<uint32_t> serverTime;
    };
    // Keeps an event for the batch, or notes the X server's time that a system message gives
    // the events after it.
    void Take(const SDL_Event& ev, std::vector<Taken>& into);
    void Translate(const SDL_Event& ev, std::vector<Event>& out, int64_t at);

    Size size_;
    Point origin_;
    std::array<float, 6> touchMatrix_{};
    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    SDL_Cursor* cursors_[6] = {};
    uint32_t wakeEvent_ = 0;
    std::atomic<bool> wakePending_{false};
    std::vector<Taken> waited_;
    int64_t primaryFinger_ = -1;
    bool fingerDown_ = false;
    std::vector<std::string> dropped_;
    InputClock clock_;
    // The X server's time of the last X input event, for the SDL events made from it, which
    // follow its message: pointer events from a pointer event, keys and text from a key.
    std::optional<uint32_t> serverTime_;
    bool serverTimeOfKey_ = false;
};

}  // namespace plat
