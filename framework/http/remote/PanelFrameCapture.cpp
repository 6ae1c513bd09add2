/*
 * Keeps one process-wide copy of the panel's top window, updated from each flushed rectangle
 * through an observer that the first Instance call registers. OnFlush copies only the flushed rows
 * and bumps the generation. CopyIfChanged gives a reader the picture only when the generation
 * moved past the value it holds. One mutex guards the picture, the window pointer and the
 * generation.
 */
#include "framework/http/remote/PanelFrameCapture.h"

#include <algorithm>
#include <cstring>

#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/window/ZKFwnd.h"

namespace zkf {

namespace {

void ObserveFlush(ZKFwnd& window, const plat::Rect& rect) {
    PanelFrameCapture::Instance().OnFlush(window, rect);
}

}  // namespace

PanelFrameCapture& PanelFrameCapture::Instance() {
    // The lambda runs once, so the observer is added a single time however often Instance is
    // called.
    static PanelFrameCapture* capture = [] {
        auto* made = new PanelFrameCapture();  // flushes may come until the process ends
        ZKFwnd::AddFlushObserver(&ObserveFlush);
        return made;
    }();
    return *capture;
}

void PanelFrameCapture::OnFlush(ZKFwnd& window, const plat::Rect& rect) {
    ZKFpanel* panel = ZKFpanel::Instance();
    // Flushes of any window other than the panel's top one are ignored.
    if (!panel || panel->TopWindow() != &window) return;
    const plat::Bitmap& source = window.DrawingBitmap();
    plat::Size size =
        panel->LogicalWidth() > 0 ? plat::Size{panel->LogicalWidth(), panel->LogicalHeight()} : source.GetSize();
    if (size.width < 1 || size.height < 1) return;
    std::lock_guard lock(mutex_);
    plat::Rect r = rect;
    // A new top window starts from black, so nothing of the one before stays beside a smaller
    // bitmap; its first flush is taken whole.
    if (latest_.GetSize() != size || lastWindow_ != &window) {
        if (latest_.GetSize() != size)
            latest_ = plat::Bitmap(size.width, size.height, plat::Rgb(0, 0, 0));
        else
            latest_.Fill(plat::Rgb(0, 0, 0));
        lastWindow_ = &window;
        r = source.Bounds();
    }
    // Clipping to both bitmaps keeps the copy inside each. A rect {10,20,100,50} on 800x480 copies
    // rows 20 to 69, 100 pixels each.
    r = r.Intersect(source.Bounds()).Intersect(latest_.Bounds());
    if (r.Empty()) return;
    for (int y = r.y; y < r.y + r.h; ++y)
        std::memcpy(latest_.Row(y) + r.x, source.Row(y) + r.x, size_t(r.w) * sizeof(plat::Pixel));
    ++generation_;
}

bool PanelFrameCapture::CopyIfChanged(uint64_t& generation, plat::Bitmap& out) {
    std::lock_guard lock(mutex_);
    if (generation_ == generation) return false;
    generation = generation_;
    if (latest_.Empty()) {
        out = plat::Bitmap();
        return true;
    }
    // out is reallocated only when its size differs; then stride times height bytes are copied in
    // one call.
    if (out.GetSize() != latest_.GetSize()) out = plat::Bitmap(latest_.Width(), latest_.Height());
    std::memcpy(out.Bytes(), latest_.Bytes(), size_t(latest_.StrideBytes()) * size_t(latest_.Height()));
    return true;
}

plat::Size PanelFrameCapture::Size() const {
    std::lock_guard lock(mutex_);
    return latest_.GetSize();
}

void PanelFrameCapture::Clear() {
    std::lock_guard lock(mutex_);
    latest_ = plat::Bitmap();
    lastWindow_ = nullptr;
    // The bump makes the next CopyIfChanged return true with an empty bitmap.
    ++generation_;
}

}  // namespace zkf
