/*
 * Drives the screen and input through SDL. Open starts video, refuses SDL's screenless drivers
 * unless they were named, and creates the window, renderer, streaming texture, cursors and a
 * private wake-up event type. Wait takes at most one SDL event and keeps it; Pump polls the rest,
 * observes every X server time in the batch before translating, and stamps each event with when it
 * happened in loop milliseconds. Translate turns mouse, finger, key, text, drop, window and quit
 * events into toolkit events. Present uploads damaged rectangles and shows the texture; Wake keeps
 * at most one wake-up event queued.
 */
#include "platform/display/SdlBackend.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "platform/display/SdlX11Time.h"
#include "platform/gfx/GfxLog.h"
#include "platform/gfx/TextCodec.h"

namespace plat {
namespace {

// SDL's drivers (X11 extensions, the GL driver, D-Bus for the screen saver and input methods)
// keep one-time allocations for the life of the process that the leak checker would report as
// ours; calls into them run inside this scope.
#if defined(__SANITIZE_ADDRESS__)
using SystemLibraryScope = __lsan::ScopedDisabler;
#else
// Without the address sanitizer this scope does nothing.
struct SystemLibraryScope {};
#endif

// Both Return keys map to Return and either side's Shift or Control to one key. Anything unlisted
// gives Key::None, which Translate sends on as no key event.
Key MapKey(SDL_Keycode sym) {
    switch (sym) {
        case SDLK_F1:
            return Key::F1;
        case SDLK_F2:
            return Key::F2;
        case SDLK_F3:
            return Key::F3;
        case SDLK_F4:
            return Key::F4;
        case SDLK_F5:
            return Key::F5;
        case SDLK_F6:
            return Key::F6;
        case SDLK_F7:
            return Key::F7;
        case SDLK_F8:
            return Key::F8;
        case SDLK_F9:
            return Key::F9;
        case SDLK_F10:
            return Key::F10;
        case SDLK_F11:
            return Key::F11;
        case SDLK_F12:
            return Key::F12;
        case SDLK_ESCAPE:
            return Key::Escape;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return Key::Return;
        case SDLK_BACKSPACE:
            return Key::Backspace;
        case SDLK_TAB:
            return Key::Tab;
        case SDLK_DELETE:
            return Key::Delete;
        case SDLK_LEFT:
            return Key::Left;
        case SDLK_RIGHT:
            return Key::Right;
        case SDLK_UP:
            return Key::Up;
        case SDLK_DOWN:
            return Key::Down;
        case SDLK_HOME:
            return Key::Home;
        case SDLK_END:
            return Key::End;
        case SDLK_PAGEUP:
            return Key::PageUp;
        case SDLK_PAGEDOWN:
            return Key::PageDown;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return Key::Shift;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return Key::Control;
        default:
            return Key::None;
    }
}

// Only Shift and Control are carried; the bit of either side sets the modifier.
uint32_t MapModifiers(uint16_t mod) {
    return ((mod & KMOD_SHIFT) ? Modifier::Shift : 0u) | ((mod & KMOD_CTRL) ? Modifier::Control : 0u);
}

// The time is the moment Pump worked out for the event, not when it was read.
Event MakeEvent(EventType type, int64_t now) {
    Event e;
    e.type = type;
    e.time = now;
    return e;
}

}  // namespace

// Failures before the back end exists call SDL_Quit here. Failures after it returns nullptr, and
// the half-built object's destructor frees what was created and quits SDL.
std::unique_ptr<SdlBackend> SdlBackend::Open(const SdlOptions& options) {
    [[maybe_unused]] SystemLibraryScope systemLibraries;
    // Touch is read as fingers; SDL's own finger-to-mouse translation would double every press.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // Keeps the screen saver from blanking a display that is driven by touch or remote input
    // rather than local activity.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "0");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, options.driver.c_str());
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        GfxLog("Display: SDL video could not start: %s", SDL_GetError());
        SDL_Quit();
        return nullptr;
    }
    // SDL's last resorts draw where nobody sees; the headless back end at least reaches the
    // web's remote display. Only a driver asked for by name is taken as it is.
    const std::string current = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    // The screenless drivers are accepted only when SDL_VIDEODRIVER names exactly the one SDL
    // chose: with it set to dummy, dummy is kept; with it unset, Open fails.
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if ((current == "offscreen" || current == "dummy") && !(asked && current == asked)) {
        GfxLog("Display: SDL found only its %s driver: no screen", current.c_str());
        SDL_Quit();
        return nullptr;
    }
    std::unique_ptr<SdlBackend> b(new SdlBackend);
    b->size_ = options.size;
    b->touchMatrix_ = options.touchMatrix;
    if (b->size_.width <= 0 || b->size_.height <= 0) {
        SDL_DisplayMode mode;
        if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
            GfxLog("Display: no display mode: %s", SDL_GetError());
            return nullptr;
        }
        b->size_ = {mode.w, mode.h};
        if (b->size_.width <= 0 || b->size_.height <= 0) b->size_ = {1920, 1080};  // dummy drivers
    }
    // Fullscreen takes the desktop's mode unless a window is asked for.
    Uint32 flags = SDL_WINDOW_SHOWN | (options.windowed ? 0u : Uint32(SDL_WINDOW_FULLSCREEN_DESKTOP));
    int x = SDL_WINDOWPOS_UNDEFINED, y = SDL_WINDOWPOS_UNDEFINED;
    // Only a window system can show another program beside the window; on the bare display
    // (KMSDRM) the window takes all of it in any case.
    const std::string driver = b->VideoDriver();
    const bool windowSystem = driver == "x11" || driver == "wayland";
    const Rect display{0, 0, b->size_.width, b->size_.height};
    const Rect part = options.area.Intersect(display);
    // A part of the screen is used only when fullscreen is asked for on a window system and the
    // area is neither empty nor the whole display. The window then goes borderless and on top, at
    // that part's offset from the display's corner. For example, an area of {960, 0, 960, 1080} on
    // a 1920x1080 display gives a 960x1080 window at x 960, with origin_ {960, 0}.
    if (!options.windowed && windowSystem && !part.Empty() && part != display) {
        SDL_Rect bounds{};
        SDL_GetDisplayBounds(0, &bounds);
        x = bounds.x + part.x;
        y = bounds.y + part.y;
        b->origin_ = {part.x, part.y};
        b->size_ = {part.w, part.h};
        flags = SDL_WINDOW_SHOWN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
    }
    // Scale applies only to a window: an 800x480 panel at 1.5 opens 1200x720, and max(1, …) keeps
    // a tiny result at least one pixel.
    float scale = options.windowed && options.windowScale > 0 ? options.windowScale : 1.0f;
    b->window_ = SDL_CreateWindow(options.title.c_str(), x, y, std::max(1, int(float(b->size_.width) * scale)),
                                  std::max(1, int(float(b->size_.height) * scale)), flags);
    if (!b->window_) {
        GfxLog("Display: window could not be created: %s", SDL_GetError());
        return nullptr;
    }
    b->renderer_ = SDL_CreateRenderer(b->window_, -1, 0);
    // With no accelerated renderer, SDL's software one is tried before giving up.
    if (!b->renderer_) b->renderer_ = SDL_CreateRenderer(b->window_, -1, SDL_RENDERER_SOFTWARE);
    if (!b->renderer_) {
        GfxLog("Display: renderer could not be created: %s", SDL_GetError());
        return nullptr;
    }
    // The renderer scales when the output differs from the panel size; pointer positions are
    // mapped back to panel pixels by SDL.
    SDL_RenderSetLogicalSize(b->renderer_, b->size_.width, b->size_.height);
    // The texture is panel-sized, so Present uploads bitmap rows to the same coordinates and the
    // renderer scales the whole texture to the output.
    b->texture_ = SDL_CreateTexture(b->renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, b->size_.width,
                                    b->size_.height);
    if (!b->texture_) {
        GfxLog("Display: texture could not be created: %s", SDL_GetError());
        return nullptr;
    }
    // A private event type that Wake pushes so a blocked SDL wait returns.
    b->wakeEvent_ = SDL_RegisterEvents(1);
    // SetCursor indexes this array by the CursorShape value, so this order is what ties each shape
    // to its cursor.
    const SDL_SystemCursor shapes[6] = {SDL_SYSTEM_CURSOR_ARROW,    SDL_SYSTEM_CURSOR_SIZEALL,
                                        SDL_SYSTEM_CURSOR_SIZENS,   SDL_SYSTEM_CURSOR_SIZEWE,
                                        SDL_SYSTEM_CURSOR_SIZENWSE, SDL_SYSTEM_CURSOR_SIZENESW};
    // A cursor that fails to create stays null; SetCursor then keeps the current one and the
    // destructor skips it.
    for (int i = 0; i < 6; ++i) b->cursors_[i] = SDL_CreateSystemCursor(shapes[i]);
    SDL_DisableScreenSaver();
    // Needed for SDL to send SDL_TEXTINPUT, which Translate turns into characters.
    SDL_StartTextInput();
    SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    // The X server's message of each event carries the time the event happened.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    GfxLog("Display: SDL %s, %dx%d, %d touch device(s)", SDL_GetCurrentVideoDriver(), b->size_.width, b->size_.height,
           SDL_GetNumTouchDevices());
    return b;
}

// Objects are freed before what they were made from: texture, then renderer, then window.
SdlBackend::~SdlBackend() {
    for (SDL_Cursor* c : cursors_)
        if (c) SDL_FreeCursor(c);
    if (texture_) SDL_DestroyTexture(texture_);
    if (renderer_) SDL_DestroyRenderer(renderer_);
    if (window_) SDL_DestroyWindow(window_);
    SDL_Quit();  // the back end is the only SDL user; this also ends its D-Bus link
}

std::string SdlBackend::VideoDriver() const {
    const char* d = SDL_GetCurrentVideoDriver();
    return d ? d : "";
}

// Events kept by Wait were taken before this poll, so they lead the batch. The moved-from waited_
// is cleared to be reused in a known empty state.
void SdlBackend::Pump(std::vector<Event>& out, int64_t now) {
    std::vector<Taken> batch = std::move(waited_);
    waited_.clear();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) Take(ev, batch);
    // The whole batch first: its latest event tells best how late the batch is read.
    for (const Taken& t : batch)
        if (t.serverTime) clock_.Observe(*t.serverTime, now);
    // One tick reading after the poll gives every tick stamp in the batch the same reference
    // moment.
    const uint32_t ticksNow = SDL_GetTicks();
    for (const Taken& t : batch)
        Translate(*t.event, out,
                  t.serverTime ? clock_.FromServer(*t.serverTime, now)
                               : InputClock::FromTicks(t.event->common.timestamp, ticksNow, now));
}

// The event that ends the wait is kept in waited_ for the next Pump rather than lost; a negative
// timeout waits without limit.
void SdlBackend::Wait(int timeoutMs) {
    SDL_Event ev;
    int got = timeoutMs < 0 ? SDL_WaitEvent(&ev) : SDL_WaitEventTimeout(&ev, timeoutMs);
    if (got) Take(ev, waited_);
}

// A window-system message gives no toolkit event. It records the X server time and whether it came
// from a key, to be attached to the next SDL event of the same kind. A pointer event gets only a
// pointer time and a key or text event only a key time; all others fall back to SDL's tick stamp.
void SdlBackend::Take(const SDL_Event& ev, std::vector<Taken>& into) {
    if (ev.type == SDL_SYSWMEVENT) {
        // Its data lives only until SDL takes its next event.
        serverTime_ = X11InputTime(ev.syswm.msg, serverTimeOfKey_);
        return;
    }
    const bool pointer = ev.type == SDL_MOUSEBUTTONDOWN || ev.type == SDL_MOUSEBUTTONUP || ev.type == SDL_MOUSEMOTION;
    const bool key = ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP || ev.type == SDL_TEXTINPUT;
    std::optional<uint32_t> serverTime;
    if (serverTime_ && ((pointer && !serverTimeOfKey_) || (key && serverTimeOfKey_))) serverTime = serverTime_;
    into.push_back({std::make_unique<SDL_Event>(ev), serverTime});
}

// Coalesces wake-ups: the flag is set until Translate meets the pushed event, so repeated calls
// add only one. A failed push clears it so the next call tries again.
void SdlBackend::Wake() {
    if (wakePending_.exchange(true)) return;
    SDL_Event ev{};
    ev.type = wakeEvent_;
    if (SDL_PushEvent(&ev) < 0) wakePending_ = false;
}

void SdlBackend::Translate(const SDL_Event& ev, std::vector<Event>& out, int64_t at) {
    // The wake-up event only ends Wait; it yields no toolkit event.
    if (ev.type == wakeEvent_) {
        wakePending_ = false;
        return;
    }
    switch (ev.type) {
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Mouse events that SDL made from touch are dropped, because fingers are read
            // directly; so are buttons other than the left.
            if (ev.button.which == SDL_TOUCH_MOUSEID || ev.button.button != SDL_BUTTON_LEFT) return;
            Event e = MakeEvent(ev.type == SDL_MOUSEBUTTONDOWN ? EventType::PointerDown : EventType::PointerUp, at);
            e.pos = {ev.button.x, ev.button.y};
            out.push_back(std::move(e));
            return;
        }
        case SDL_MOUSEMOTION: {
            if (ev.motion.which == SDL_TOUCH_MOUSEID) return;
            Event e = MakeEvent(EventType::PointerMove, at);
            e.pos = {ev.motion.x, ev.motion.y};
            out.push_back(std::move(e));
            return;
        }
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: {
            // Only the first finger down moves the pointer, until it lifts.
            if (ev.type == SDL_FINGERDOWN) {
                if (fingerDown_) return;
                fingerDown_ = true;
                primaryFinger_ = ev.tfinger.fingerId;
            } else if (!fingerDown_ || ev.tfinger.fingerId != primaryFinger_) {
                return;
            }
            EventType type = ev.type == SDL_FINGERDOWN ? EventType::PointerDown
                             : ev.type == SDL_FINGERUP ? EventType::PointerUp
                                                       : EventType::PointerMove;
            if (ev.type == SDL_FINGERUP) fingerDown_ = false;
            Event e = MakeEvent(type, at);
            const auto& m = touchMatrix_;
            // The six-value matrix is an affine map of SDL's 0..1 finger coordinates, as two rows
            // of three; the identity is {1, 0, 0, 0, 1, 0}.
            float x = m[0] * ev.tfinger.x + m[1] * ev.tfinger.y + m[2];
            float y = m[3] * ev.tfinger.x + m[4] * ev.tfinger.y + m[5];
            // Clamping keeps calibrated points on the screen, and the + 0.5 rounds. For example, x
            // 0.5 on a width of 1920 gives 0.5 × 1919 + 0.5 = 960.
            e.pos = {int(std::clamp(x, 0.0f, 1.0f) * float(size_.width - 1) + 0.5f),
                     int(std::clamp(y, 0.0f, 1.0f) * float(size_.height - 1) + 0.5f)};
            out.push_back(std::move(e));
            return;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            Key key = MapKey(ev.key.keysym.sym);
            uint32_t mods = MapModifiers(ev.key.keysym.mod);
            // An unmapped key sends no key event, and its character below stays 0, so it yields
            // nothing here; typed text comes through SDL_TEXTINPUT.
            if (key != Key::None) {
                Event e = MakeEvent(ev.type == SDL_KEYDOWN ? EventType::KeyDown : EventType::KeyUp, at);
                e.key = key;
                e.modifiers = mods;
                out.push_back(std::move(e));
            }
            // These keys give no text input but the toolkit expects their characters.
            char32_t ch = key == Key::Backspace ? 8 : key == Key::Return ? 13 : key == Key::Escape ? 27 : 0;
            if (ch && ev.type == SDL_KEYDOWN) {
                Event c = MakeEvent(EventType::Char, at);
                c.ch = ch;
                c.modifiers = mods;
                out.push_back(std::move(c));
            }
            return;
        }
        case SDL_TEXTINPUT:
            // SDL hands over text as UTF-8. Each character that DecodeText returns becomes its own
            // Char event, with no modifiers.
            for (char32_t c : DecodeText(ev.text.text)) {
                Event e = MakeEvent(EventType::Char, at);
                e.ch = c;
                out.push_back(std::move(e));
            }
            return;
        // One drop is a begin, any number of files and a complete. Begin clears the list, each
        // file is copied before SDL's string is freed, and complete sends them all as one event.
        case SDL_DROPBEGIN:
            dropped_.clear();
            return;
        case SDL_DROPFILE:
            if (ev.drop.file) {
                dropped_.emplace_back(ev.drop.file);
                SDL_free(ev.drop.file);
            }
            return;
        case SDL_DROPTEXT:  // dragged text is not a file; its copy is ours to free
            SDL_free(ev.drop.file);
            return;
        case SDL_DROPCOMPLETE: {
            // A drop of only text leaves the list empty and sends nothing.
            if (dropped_.empty()) return;
            Event e = MakeEvent(EventType::DropFiles, at);
            // The drop point is the pointer position at completion, in the window's coordinates.
            SDL_GetMouseState(&e.pos.x, &e.pos.y);
            e.files = std::move(dropped_);
            // Cleared after the move, so the next drop starts from a known empty list.
            dropped_.clear();
            out.push_back(std::move(e));
            return;
        }
        case SDL_WINDOWEVENT:
            // An expose or resize asks the loop to present again, since the window's contents may
            // be gone.
            if (ev.window.event == SDL_WINDOWEVENT_EXPOSED || ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
                out.push_back(MakeEvent(EventType::Present, at));
            return;
        case SDL_QUIT:
            out.push_back(MakeEvent(EventType::Quit, at));
            return;
        default:
            return;
    }
}

// Each damaged rectangle, clipped to both the bitmap and the panel, is uploaded at its own place.
// The whole texture is then drawn and shown once per call, even when every rectangle was empty.
void SdlBackend::Present(const Bitmap& screen, const std::vector<Rect>& rects) {
    [[maybe_unused]] SystemLibraryScope systemLibraries;
    for (const Rect& r : rects) {
        Rect c = r.Intersect(screen.Bounds()).Intersect({0, 0, size_.width, size_.height});
        if (c.Empty()) continue;
        SDL_Rect sr{c.x, c.y, c.w, c.h};
        SDL_UpdateTexture(texture_, &sr, screen.Row(c.y) + c.x, screen.StrideBytes());
    }
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    SDL_RenderPresent(renderer_);
}

// Redraws the texture and reads it back at the renderer's output size, which is the window's size
// and can differ from the panel's. If reading fails, the error is logged and the bitmap is
// returned as it was allocated.
Bitmap SdlBackend::ReadScreen() {
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(renderer_, &w, &h);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, nullptr);
    Bitmap out(w, h);
    if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, out.Data(), out.StrideBytes()) != 0)
        GfxLog("Display: screen could not be read: %s", SDL_GetError());
    return out;
}

void SdlBackend::SetCursor(CursorShape shape) {
    SDL_Cursor* c = cursors_[int(shape)];
    if (c) SDL_SetCursor(c);
}

void SdlBackend::ShowCursor(bool show) {
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

void SdlBackend::SetTitle(const std::string& title) {
    SDL_SetWindowTitle(window_, title.c_str());
}

}  // namespace plat
