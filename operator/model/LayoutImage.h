#pragma once
// One image of the layout being composed: its stored job, where it sits on the view and how
// it repeats.
#include <cstdint>
#include <memory>
#include <optional>

#include "engine/store/StoredJob.h"

namespace jx {

struct LayoutImage {
    std::unique_ptr<StoredJob> job;  // owned: closed when the entry goes
    int32_t x = 0;                   // view pixels from the view's left edge
    int32_t y = 0;                   // view pixels from the content's top, before scrolling
    int32_t viewWidth = 0;           // the image's own size in view pixels
    int32_t viewHeight = 0;
    uint32_t repeatWidth = 0;  // millimetres to fill with copies; 0 = no repeat
    uint32_t repeatLength = 0;
    int32_t drawnWidth = 0;  // the repeat, or the image, in view pixels
    int32_t drawnHeight = 0;
    uint32_t stepX = 0;  // printer pixels each further row of copies shifts; 0 = none
    uint32_t stepY = 0;
    uint8_t removeMark = 0;  // dragged out of the view: drawn half transparent
    // Where a stored layout or the RIP put the image, in millimetres: finer than a view pixel,
    // so a layout loaded and queued again keeps every image to the printer pixel. It counts
    // only while the image still lies in the view pixel it names.
    std::optional<double> placedXMm;
    std::optional<double> placedYMm;

    // Every field but the job: what the undo history keeps of an entry.
    LayoutImage Snapshot() const {
        LayoutImage copy;
        copy.x = x;
        copy.y = y;
        copy.viewWidth = viewWidth;
        copy.viewHeight = viewHeight;
        copy.repeatWidth = repeatWidth;
        copy.repeatLength = repeatLength;
        copy.drawnWidth = drawnWidth;
        copy.drawnHeight = drawnHeight;
        copy.stepX = stepX;
        copy.stepY = stepY;
        copy.removeMark = removeMark;
        copy.placedXMm = placedXMm;
        copy.placedYMm = placedYMm;
        return copy;
    }
};

}  // namespace jx
