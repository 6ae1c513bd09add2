/*
 * Reads a width by height block from the top-left of an X display's root window into a caller's
 * buffer. libX11 is loaded with dlopen and the five functions needed are looked up by name; after
 * XSync the image is fetched once with XGetImage and copied pixel by pixel with the alpha byte
 * forced to 0xFF. A missing library, symbol, display or image returns false and leaves the buffer
 * untouched.
 */
#include "tests/platform/display/XScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

bool GrabXScreen(const std::string& display, int width, int height, uint32_t* pixels) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler systemLibrary;  // libX11 keeps per-process allocations
#endif
    void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return false;
    auto openDisplay = reinterpret_cast<Display* (*)(const char*)>(dlsym(lib, "XOpenDisplay"));
    auto rootWindow = reinterpret_cast<Window (*)(Display*)>(dlsym(lib, "XDefaultRootWindow"));
    auto getImage = reinterpret_cast<XImage* (*)(Display*, Drawable, int, int, unsigned, unsigned, unsigned long, int)>(
        dlsym(lib, "XGetImage"));
    auto sync = reinterpret_cast<int (*)(Display*, Bool)>(dlsym(lib, "XSync"));
    auto closeDisplay = reinterpret_cast<int (*)(Display*)>(dlsym(lib, "XCloseDisplay"));
    bool ok = false;
    if (openDisplay && rootWindow && getImage && sync && closeDisplay) {
        if (Display* d = openDisplay(display.c_str())) {
            sync(d, False);
            if (XImage* img = getImage(d, rootWindow(d), 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap)) {
                // The buffer must hold width*height values; the index is built in size_t so large
                // sizes cannot overflow int.
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        pixels[size_t(y) * size_t(width) + size_t(x)] =
                            uint32_t(img->f.get_pixel(img, x, y)) | 0xFF000000u;
                img->f.destroy_image(img);
                ok = true;
            }
            closeDisplay(d);
        }
    }
    // libX11 stays loaded: unloading it would hide the stacks of its one-time allocations.
    return ok;
}
