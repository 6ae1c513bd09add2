#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/Geometry.h"

namespace plat {

using WindowId = uint64_t;

enum class EventType {
    PointerDown,
    PointerMove,
    PointerUp,
    KeyDown,
    KeyUp,
    Char,
    DropFiles,
    Posted,      // a message for the main window (commands, errors, value changes, ...)
    Invalidate,  // repaint a window
    Present,     // show the whole screen again
    EndLoop,     // end a window's modal loop with a code
    Quit,        // the display asked the program to close
};

// Keys the panel reacts to; printable keys arrive as Char events.
enum class Key {
    None,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Escape,
    Return,
    Backspace,
    Tab,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Shift,
    Control,
};

namespace Modifier {
constexpr uint32_t Shift = 1;
constexpr uint32_t Control = 2;
}  // namespace Modifier

// Data a posted message owns (an error record); freed with the event even when undelivered.
struct EventPayload {
    virtual ~EventPayload() = default;
};

struct Event {
    EventType type = EventType::Posted;
    int64_t time = 0;  // when it happened (input) or was posted, loop clock ms
    Point pos;         // screen coordinates; window-local when handed to a window
    Key key = Key::None;
    char32_t ch = 0;
    uint32_t modifiers = 0;
    uint32_t message = 0;
    uintptr_t wParam = 0;
    intptr_t lParam = 0;
    std::unique_ptr<EventPayload> payload;
    std::vector<std::string> files;
    WindowId window = 0;  // target of Invalidate and EndLoop
    int code = 0;
};

enum class CursorShape { Arrow, SizeAll, SizeNS, SizeWE, SizeNWSE, SizeNESW };

}  // namespace plat
