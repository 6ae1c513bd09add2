#pragma once
// Presses of the left button and keys on an X server, as a finger or a keyboard on the panel's
// window would give them, through libXtst loaded at run time (the X headers' macros clash with
// ordinary names, and only the run-time library is installed).
#include <dlfcn.h>

#include <chrono>
#include <string>
#include <thread>

namespace xinput {

class Pointer {
public:
    explicit Pointer(const std::string& display) {
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_) return;
        open_ = reinterpret_cast<OpenFn>(dlsym(x11_, "XOpenDisplay"));
        close_ = reinterpret_cast<CloseFn>(dlsym(x11_, "XCloseDisplay"));
        sync_ = reinterpret_cast<SyncFn>(dlsym(x11_, "XSync"));
        motion_ = reinterpret_cast<MotionFn>(dlsym(xtst_, "XTestFakeMotionEvent"));
        button_ = reinterpret_cast<ButtonFn>(dlsym(xtst_, "XTestFakeButtonEvent"));
        key_ = reinterpret_cast<KeyFn>(dlsym(xtst_, "XTestFakeKeyEvent"));
        keycode_ = reinterpret_cast<KeycodeFn>(dlsym(x11_, "XKeysymToKeycode"));
        if (open_ && close_ && sync_ && motion_ && button_ && key_ && keycode_) display_ = open_(display.c_str());
    }
    ~Pointer() {
        if (display_) close_(display_);
        // The libraries stay loaded: unloading them would hide the stacks of their allocations.
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    bool Ok() const { return display_ != nullptr; }

    void Move(int x, int y) {
        motion_(display_, -1, x, y, 0);
        sync_(display_, 0);
    }
    void Press(bool down) {
        button_(display_, 1, down ? 1 : 0, 0);
        sync_(display_, 0);
    }
    // A tap: the finger rests a moment, as the panel tells a tap from a swipe by what it sees.
    void Tap(int x, int y) {
        Move(x, y);
        Pause();
        Press(true);
        Pause();
        Press(false);
    }
    // A leftward or rightward stroke along y, in steps, the finger down all the way.
    void Swipe(int fromX, int toX, int y) {
        Move(fromX, y);
        Pause();
        Press(true);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            Move(fromX + (toX - fromX) * i / steps, y);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Pause();
        Press(false);
    }
    // One press and release of a key by its X keysym (0xFFC1 F4, 0xFF51-0xFF54 the arrows).
    void Key(unsigned long keysym) {
        const unsigned code = keycode_(display_, keysym);
        key_(display_, code, 1, 0);
        sync_(display_, 0);
        Pause();
        key_(display_, code, 0, 0);
        sync_(display_, 0);
    }
    // Both presses leave at once: the X server stamps them well inside the double press's 200 ms
    // however busy the panel is when it reads them.
    void DoubleTap(int x, int y) {
        Move(x, y);
        Pause();
        for (int i = 0; i < 2; ++i) {
            button_(display_, 1, 1, 0);
            button_(display_, 1, 0, 0);
        }
        sync_(display_, 0);
    }

private:
    static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(40)); }

    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    using SyncFn = int (*)(void*, int);
    using MotionFn = int (*)(void*, int, int, int, unsigned long);
    using ButtonFn = int (*)(void*, unsigned, int, unsigned long);
    using KeyFn = int (*)(void*, unsigned, int, unsigned long);
    using KeycodeFn = unsigned char (*)(void*, unsigned long);

    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    OpenFn open_ = nullptr;
    CloseFn close_ = nullptr;
    SyncFn sync_ = nullptr;
    MotionFn motion_ = nullptr;
    ButtonFn button_ = nullptr;
    KeyFn key_ = nullptr;
    KeycodeFn keycode_ = nullptr;
    void* display_ = nullptr;
};

}  // namespace xinput
