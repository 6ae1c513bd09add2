#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/Event.h"
#include "platform/gfx/Bitmap.h"

namespace plat {

// What the event loop needs of a display: a screen to present to and a source of input.
// Everything but Wake() is called on the user-interface thread only.
class DisplayBackend {
public:
    virtual ~DisplayBackend() = default;
    virtual const char* Name() const = 0;
    virtual Size ScreenSize() const = 0;
    // Moves input that is pending now into out, each event stamped with the loop-clock time it
    // happened (never later than now): SDL's input by the system's time of the event, injected
    // headless input by the time it was injected with.
    virtual void Pump(std::vector<Event>& out, int64_t now) = 0;
    // Blocks until input may be pending, Wake() is called, or timeoutMs passes (-1: no limit).
    virtual void Wait(int timeoutMs) = 0;
    // Loop-clock time of input held back until then (injected with a later time), or INT64_MAX.
    virtual int64_t NextInputTime() const { return INT64_MAX; }
    virtual void Wake() = 0;
    virtual void Present(const Bitmap& screen, const std::vector<Rect>& rects) = 0;
    virtual void SetCursor(CursorShape) {}
    virtual void ShowCursor(bool) {}
    // The desktop's caption of the display's window, where there is one.
    virtual void SetTitle(const std::string&) {}
};

}  // namespace plat
