/*
 * Keeps the window stack from bottom to top with the topmost windows last, gathers damaged screen
 * rectangles under a mutex, and composes each damaged rectangle into the screen bitmap from the
 * highest opaque window covering it upward. CaptureBelow uses the same composing for the windows
 * under one window, leaving the topmost ones out. Each window's front buffer is read under that
 * window's frontMutex_.
 */
#include "platform/display/Compositor.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/PixelOps.h"

namespace plat {

Compositor::Compositor(Size screen) : screen_(screen.width, screen.height, Rgb(0, 0, 0)) {}

void Compositor::AddWindow(Window* w) {
    stack_.push_back(w);
    // The window is appended and then moved to its place for its z-class; Raise also damages its
    // area.
    Raise(w);
}

void Compositor::RemoveWindow(Window* w) {
    stack_.erase(std::remove(stack_.begin(), stack_.end(), w), stack_.end());
    // Every entry for the window is removed, and the area it covered is damaged so the windows
    // under it are composed again.
    AddDamage(w->ScreenRect());
}

void Compositor::Raise(Window* w) {
    auto it = std::find(stack_.begin(), stack_.end(), w);
    // A window that is not in the stack is ignored.
    if (it == stack_.end()) return;
    stack_.erase(it);
    // A normal window goes to the top of the normal windows, below every topmost one.
    auto pos = stack_.end();
    // Example: raising A in [A, B, T], where T is topmost, gives [B, A, T]; a topmost window
    // always goes to the very end.
    if (w->GetZClass() == ZClass::Normal)
        pos = std::find_if(stack_.begin(), stack_.end(), [](Window* o) { return o->GetZClass() == ZClass::Topmost; });
    stack_.insert(pos, w);
    AddDamage(w->ScreenRect());
}

Window* Compositor::WindowAt(Point p) const {
    for (auto it = stack_.rbegin(); it != stack_.rend(); ++it)
        if ((*it)->Visible() && (*it)->ScreenRect().Contains(p)) return *it;
    return nullptr;
}

void Compositor::AddDamage(const Rect& r) {
    Rect c = r.Intersect(screen_.Bounds());
    // Damage is clipped to the screen, and a rectangle wholly outside it is dropped.
    if (c.Empty()) return;
    std::lock_guard lock(damageMutex_);
    damage_.Add(c);
    // Many scattered flushes fragment the region; past a point one bounding box composes faster.
    if (damage_.Rects().size() > 64) damage_ = Region(damage_.Bounds());
}

bool Compositor::HasDamage() const {
    std::lock_guard lock(damageMutex_);
    return !damage_.Empty();
}

void Compositor::DrawWindow(const Window& w, const Rect& r, Bitmap& out, Point origin) {
    std::lock_guard lock(w.frontMutex_);
    Rect wr = w.rect_;
    Rect c = r.Intersect({wr.x, wr.y, w.front_.Width(), w.front_.Height()});
    if (c.Empty()) return;
    bool opaque = w.IsOpaque();
    // The key is compared on the colour bits only; the alpha byte of both key and pixel is masked
    // off.
    uint32_t key = w.colorKey_ ? (*w.colorKey_ & 0x00FFFFFFu) : 0;
    for (int y = c.y; y < c.Bottom(); ++y) {
        const Pixel* in = w.front_.Row(y - wr.y) + (c.x - wr.x);
        Pixel* dst = out.Row(y - origin.y) + (c.x - origin.x);
        if (opaque) {
            // An opaque window's row is copied as is, with no keying or blending.
            std::memcpy(dst, in, size_t(c.w) * sizeof(Pixel));
            continue;
        }
        for (int x = 0; x < c.w; ++x) {
            // Each source pixel gets a full alpha byte before keying and blending.
            Pixel p = in[x] | 0xFF000000u;
            if (w.colorKey_ && (p & 0x00FFFFFFu) == key) continue;
            dst[x] = BlendOver(dst[x], w.opacity_ == 255 ? p : ScalePixel(p, w.opacity_));
        }
    }
}

void Compositor::ComposeRect(const Rect& r, Bitmap& out, Point origin, size_t endIndex, bool topmost) const {
    // Start at the highest opaque window that covers the whole rectangle.
    size_t first = 0;
    bool covered = false;
    // The scan runs downward from endIndex - 1; topmost windows are skipped unless topmost is
    // true.
    for (size_t i = endIndex; i-- > 0;) {
        const Window* w = stack_[i];
        if (!topmost && w->GetZClass() == ZClass::Topmost) continue;
        if (w->Visible() && w->IsOpaque() && w->ScreenRect().Contains(r)) {
            first = i;
            covered = true;
            break;
        }
    }
    if (!covered)
        for (int y = r.y; y < r.Bottom(); ++y) std::fill_n(out.Row(y - origin.y) + (r.x - origin.x), r.w, Rgb(0, 0, 0));
    for (size_t i = first; i < endIndex; ++i) {
        const Window* w = stack_[i];
        if (!w->Visible() || (!topmost && w->GetZClass() == ZClass::Topmost)) continue;
        DrawWindow(*w, r, out, origin);
    }
}

std::vector<Rect> Compositor::ComposeDamage() {
    Region damage;
    {
        std::lock_guard lock(damageMutex_);
        // The damage is taken and cleared under the lock, so damage added while composing waits
        // for the next call.
        damage.Combine(damage_, RegionMode::Copy);
        damage_.Clear();
    }
    std::vector<Rect> rects = damage.Rects();
    for (const Rect& r : rects) ComposeRect(r, screen_, {0, 0}, stack_.size(), true);
    return rects;
}

Bitmap Compositor::CaptureBelow(const Window& window, const Rect& screenRect) const {
    Rect r = screenRect.Intersect(screen_.Bounds());
    Bitmap out(screenRect.w, screenRect.h, Rgb(0, 0, 0));
    if (r.Empty()) return out;
    auto it = std::find(stack_.begin(), stack_.end(), &window);
    // If the window is not in the stack, every window is composed (still without topmost ones).
    size_t end = it == stack_.end() ? stack_.size() : size_t(it - stack_.begin());
    // The part of the request inside the screen lands at its offset in the result.
    Bitmap part(r.w, r.h);
    // Example: a request of {-10, 0, 50, 20} gives r = {0, 0, 40, 20}; the part lands at x offset
    // 10 in the result, and its first 10 columns stay black.
    ComposeRect(r, part, {r.x, r.y}, end, false);
    for (int y = 0; y < r.h; ++y)
        std::memcpy(out.Row(r.y - screenRect.y + y) + (r.x - screenRect.x), part.Row(y), size_t(r.w) * sizeof(Pixel));
    return out;
}

}  // namespace plat
