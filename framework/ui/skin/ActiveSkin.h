#pragma once
// The skin and theme the panel draws with, process-wide. A skin change loads the new skin's theme
// first and then swaps skin and theme together; anything still drawing with the old bitmaps holds
// them, so they are freed only after their last use.
#include <memory>

#include "framework/ui/skin/Skin.h"
#include "framework/ui/skin/SkinTheme.h"

namespace zkf {

// Never null: the default skin until one is set.
std::shared_ptr<Skin> ActiveSkin();
// Null until the first theme load.
std::shared_ptr<const SkinTheme> ActiveTheme();
void SetActiveSkin(std::shared_ptr<Skin> skin, std::shared_ptr<const SkinTheme> theme);

}  // namespace zkf
