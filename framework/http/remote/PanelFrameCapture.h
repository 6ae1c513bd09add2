#pragma once
// The latest picture of the panel's top window, kept from the rectangles the toolkit flushes.
// Copying on the flushing thread, under the window's mutex, means a web client never reads a
// window the user-interface thread may be closing, and costs the panel nothing while it is idle;
// the generation tells a reader whether the picture changed since it last looked.
#include <cstdint>
#include <mutex>

#include "platform/gfx/Bitmap.h"

namespace zkf {

class ZKFwnd;

class PanelFrameCapture {
public:
    // The process's capture; the first call joins the toolkit's flush observers.
    static PanelFrameCapture& Instance();

    // A rectangle of window's drawing buffer was shown (called under the window's mutex).
    void OnFlush(ZKFwnd& window, const plat::Rect& rect);
    // Copies the picture into out when its generation differs from generation, which is then
    // updated; false when nothing changed. Before anything was shown out becomes empty.
    bool CopyIfChanged(uint64_t& generation, plat::Bitmap& out);
    // The panel's size as last shown, {0, 0} before the first picture.
    plat::Size Size() const;
    // Forgets the picture (tests).
    void Clear();

private:
    PanelFrameCapture() = default;

    mutable std::mutex mutex_;
    plat::Bitmap latest_;
    const ZKFwnd* lastWindow_ = nullptr;  // compared only, never followed
    uint64_t generation_ = 0;
};

}  // namespace zkf
