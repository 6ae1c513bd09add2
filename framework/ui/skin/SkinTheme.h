#pragma once
// The toolkit's standard skin elements (page ground, frames, buttons, LEDs, scroll bars, box
// grounds), loaded once per skin by LoadSkinTheme and drawn by ZKFdc and the widgets.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/ui/skin/Skin.h"
#include "framework/ui/skin/SkinBitmap.h"

namespace zkf {

struct SkinTheme {
    // LED colours: index 0 is "off".
    static constexpr int kButtonLedColours = 5;
    static constexpr int kRoundLedColours = 6;
    static constexpr int kButtonStates = 5;  // disabled, enabled, enabled, pressed, hilight

    SkinBitmap background;
    SkinBitmap popupGround, popupFrame, popupSeparator;
    SkinBitmap scrollContainer, scrollHandleH, scrollHandle, scrollUp, scrollDown, scrollLeft, scrollRight;
    SkinBitmap errorGround, errorFrame, confirmGround, confirmFrame, infoGround, infoFrame;
    std::array<std::array<SkinBitmap, kButtonStates>, 2> buttons;  // [style 0-1][state]
    std::array<SkinBitmap, kButtonLedColours> buttonLed, buttonVled;
    SkinBitmap buttonLock, buttonMenu, buttonClock;
    std::array<std::array<SkinBitmap, 2>, 2> inputFields;  // [style][disabled, enabled]
    std::array<std::array<SkinBitmap, 2>, 2> rects;        // [style][empty, filled]
    std::array<std::array<SkinBitmap, 2>, 3> bevels;       // [style][empty, filled]
    std::array<SkinBitmap, kRoundLedColours> ledRound, ledRoundSmall;
    SkinBitmap keyboardGround;

    // Names whose file was found in no skin folder, for the log and the skin's tests.
    std::vector<std::string> missing;

    // Bounds-checked access; out of range gives null (a button or frame) or the off LED.
    SkinBitmap Button(int style, int state) const;
    SkinBitmap InputField(int style, int state) const;
    SkinBitmap Rect(int style, int state) const;
    SkinBitmap Bevel(int style, int state) const;
    SkinBitmap ButtonLed(int colour) const;
    SkinBitmap ButtonVled(int colour) const;
    SkinBitmap LedRound(int colour, bool small) const;
};

// What the theme load does after the images, owned by the layers that build those pieces
// (layout editor, editing cursors, page-layout files); each may be empty.
struct SkinThemeHooks {
    std::function<void()> createLayoutEditor;
    std::function<void()> loadEditingCursors;
    std::function<void()> readPageLayouts;
};

// Loads every element in the theme table's order, without the cache; a missing mandatory image
// is an empty bitmap (and listed in `missing`), a missing optional one falls back as specified.
std::shared_ptr<SkinTheme> LoadSkinTheme(Skin& skin, const SkinThemeHooks& hooks = {});

}  // namespace zkf
