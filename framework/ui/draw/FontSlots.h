#pragma once
// The panel's eight font slots (DEFAULT, TINY, SMALL, MEDIUM, BIG, HUGE, BOOT, NONE: a style's
// font bits shifted right by 3). The panel fills a set from its skin's fonts and makes it current;
// ZKFdc::SelectFont reads the current set. Sets are replaced whole, never changed in place, so
// a context drawing on another thread keeps a consistent set.
#include <array>
#include <memory>

#include "platform/gfx/Font.h"

namespace zkf {

class FontSlots {
public:
    static constexpr int kCount = 8;

    plat::FontPtr Slot(int slot) const { return slot >= 0 && slot < kCount ? fonts_[size_t(slot)] : nullptr; }
    void SetSlot(int slot, plat::FontPtr font) {
        if (slot >= 0 && slot < kCount) fonts_[size_t(slot)] = std::move(font);
    }

    // Never null: an empty set until the panel installs one.
    static std::shared_ptr<const FontSlots> Current();
    static void SetCurrent(std::shared_ptr<const FontSlots> slots);

private:
    std::array<plat::FontPtr, kCount> fonts_;
};

}  // namespace zkf
