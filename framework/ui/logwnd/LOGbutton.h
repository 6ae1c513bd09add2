#pragma once
// An owner-drawn button of the log window: a grey face with a black caption that acts on press.
#include <cstdint>

#include "platform/gfx/Canvas.h"
#include "platform/gfx/Geometry.h"

namespace zkf {

class LOGbutton {
public:
    static constexpr size_t kCaptionChars = 83;

    LOGbutton() = default;
    LOGbutton(uint32_t id, const char* caption, const plat::Rect& rect);

    void Draw(plat::Canvas& canvas) const;
    // A disabled button lets the press through to the log window, as a disabled child would.
    bool Takes(plat::Point p) const { return exists_ && enabled && Rect().Contains(p); }

    plat::Rect Rect() const { return {x_, y_, width, height}; }
    bool Exists() const { return exists_; }
    const char* Caption() const { return caption; }

    int32_t width = 0;
    int32_t height = 0;
    uint32_t id = 0;
    char caption[kCaptionChars + 1] = {};
    bool enabled = true;

private:
    int x_ = 0, y_ = 0;
    bool exists_ = false;
};

}  // namespace zkf
