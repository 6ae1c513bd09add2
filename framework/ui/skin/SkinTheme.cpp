/*
 * Builds a SkinTheme for one skin. ThemeLoader loads each named image through LoadSkinImage
 * without the cache. It also records any mandatory name whose base file the skin's search cannot
 * find. LoadSkinTheme fills the fields in a fixed order, logs the recorded names, and then runs
 * whichever hooks are set. The accessors check their indices, giving null for buttons and frames
 * and the index-0 image for LEDs.
 */
#include "framework/ui/skin/SkinTheme.h"

#include <cstdio>

#include "framework/ui/skin/SkinImage.h"
#include "framework/ui/skin/SkinLog.h"
#include "framework/ui/skin/SkinName.h"

namespace zkf {

namespace {

// State names by index; indices 1 and 2 both load the "enabled" image.
constexpr const char* kStateNames[SkinTheme::kButtonStates] = {"disabled", "enabled", "enabled", "pressed", "hilight"};
// One colour modifier per LED colour, appended after '#' to recolour one shared image; each must
// be exactly eight hex digits for ParseSkinImageName to accept it.
constexpr const char* kButtonLedColourNames[SkinTheme::kButtonLedColours] = {"FFD0D0D1", "FF00FF00", "FFFF0000",
                                                                             "FFFFFF00", "FF0000FF"};
constexpr const char* kRoundLedColourNames[SkinTheme::kRoundLedColours] = {"80808080", "FF00EE00", "FFFF0000",
                                                                           "FFFFFF00", "FF0000FF", "FFB0B0B0"};
constexpr const char* kFrameStates[2] = {"empty", "filled"};

// A negative or too large index gives null instead of reading past the array.
template <size_t N>
SkinBitmap At(const std::array<SkinBitmap, N>& table, int i) {
    return i >= 0 && size_t(i) < N ? table[size_t(i)] : nullptr;
}

class ThemeLoader {
public:
    ThemeLoader(Skin& skin, SkinTheme& theme) : skin_(skin), theme_(theme) {}

    SkinBitmap Load(const std::string& name, bool optional = false) {
        // With useCache false, theme images never pass through the skin's cache.
        SkinBitmap image = LoadSkinImage(skin_, name, false, optional);
        // The file is searched again only to decide whether to list the name, so a file that
        // exists but cannot be decoded is not listed.
        if (!optional && skin_.FindFile(ParseSkinImageName(name).base).empty()) theme_.missing.push_back(name);
        return image;
    }

    template <typename... Args>
    SkinBitmap LoadF(const char* format, Args... args) {
        // Names longer than 95 bytes are cut by snprintf.
        char name[96];
        std::snprintf(name, sizeof name, format, args...);
        return Load(name);
    }

private:
    Skin& skin_;
    SkinTheme& theme_;
};

}  // namespace

SkinBitmap SkinTheme::Button(int style, int state) const {
    // Only styles 0 and 1 exist here; the state is then checked by At.
    return style >= 0 && style < 2 ? At(buttons[size_t(style)], state) : nullptr;
}
SkinBitmap SkinTheme::InputField(int style, int state) const {
    return style >= 0 && style < 2 ? At(inputFields[size_t(style)], state) : nullptr;
}
SkinBitmap SkinTheme::Rect(int style, int state) const {
    return style >= 0 && style < 2 ? At(rects[size_t(style)], state) : nullptr;
}
SkinBitmap SkinTheme::Bevel(int style, int state) const {
    return style >= 0 && style < 3 ? At(bevels[size_t(style)], state) : nullptr;
}
SkinBitmap SkinTheme::ButtonLed(int colour) const {
    SkinBitmap led = At(buttonLed, colour);
    // Out of range falls back to index 0, which may itself be null.
    return led ? led : buttonLed[0];
}
SkinBitmap SkinTheme::ButtonVled(int colour) const {
    SkinBitmap led = At(buttonVled, colour);
    return led ? led : buttonVled[0];
}
SkinBitmap SkinTheme::LedRound(int colour, bool small) const {
    const auto& table = small ? ledRoundSmall : ledRound;
    SkinBitmap led = At(table, colour);
    return led ? led : table[0];
}

std::shared_ptr<SkinTheme> LoadSkinTheme(Skin& skin, const SkinThemeHooks& hooks) {
    auto theme = std::make_shared<SkinTheme>();
    SkinTheme& t = *theme;
    ThemeLoader l(skin, t);

    // The skin's own BackGround is optional; the toolkit's ZKF/BackGround is loaded as mandatory
    // when it is absent.
    t.background = l.Load("BackGround", true);
    if (!t.background) t.background = l.Load("ZKF/BackGround");

    t.popupGround = l.Load("ZKF/Popup_ground");
    t.popupFrame = l.Load("ZKF/Popup_frame");
    t.popupSeparator = l.Load("ZKF/Popup_separator");

    t.scrollContainer = l.Load("ZKF/Scrollbar_container");
    t.scrollHandleH = l.Load("ZKF/Scrollbar_handle_h");
    t.scrollHandle = l.Load("ZKF/Scrollbar_handle");
    t.scrollUp = l.Load("ZKF/Scrollbar_up");
    t.scrollDown = l.Load("ZKF/Scrollbar_down");
    t.scrollLeft = l.Load("ZKF/Scrollbar_left");
    t.scrollRight = l.Load("ZKF/Scrollbar_right");

    t.errorGround = l.Load("ZKF/Error_ground");
    t.errorFrame = l.Load("ZKF/Error_frame");
    t.confirmGround = l.Load("ZKF/Confirm_ground");
    t.confirmFrame = l.Load("ZKF/Confirm_frame");
    t.infoGround = l.Load("ZKF/Info_ground");
    t.infoFrame = l.Load("ZKF/Info_frame");

    // Loads Button1_ and Button2_ images for all five states, e.g. "ZKF/Button1_pressed" for style
    // 0, state 3.
    for (int style = 0; style < 2; ++style)
        for (int state = 0; state < SkinTheme::kButtonStates; ++state)
            t.buttons[size_t(style)][size_t(state)] = l.LoadF("ZKF/Button%d_%s", style + 1, kStateNames[state]);

    for (int c = 0; c < SkinTheme::kButtonLedColours; ++c) {
        t.buttonLed[size_t(c)] = l.LoadF("ZKF/Button_led#%s", kButtonLedColourNames[c]);
        t.buttonVled[size_t(c)] = l.LoadF("ZKF/Button_vled#%s", kButtonLedColourNames[c]);
    }

    t.buttonLock = l.Load("ZKF/Button_lock");
    t.buttonMenu = l.Load("ZKF/Button_menu");
    t.buttonClock = l.Load("ZKF/Button_clock");

    // Input fields use only the first two state names, "disabled" and "enabled".
    for (int style = 0; style < 2; ++style)
        for (int state = 0; state < 2; ++state)
            t.inputFields[size_t(style)][size_t(state)] = l.LoadF("ZKF/InputField%d_%s", style + 1, kStateNames[state]);
    for (int style = 0; style < 2; ++style)
        for (int state = 0; state < 2; ++state)
            t.rects[size_t(style)][size_t(state)] = l.LoadF("ZKF/Rect%d_%s", style + 1, kFrameStates[state]);
    for (int style = 0; style < 3; ++style)
        for (int state = 0; state < 2; ++state)
            t.bevels[size_t(style)][size_t(state)] = l.LoadF("ZKF/Bevel%d_%s", style + 1, kFrameStates[state]);

    for (int c = 0; c < SkinTheme::kRoundLedColours; ++c) {
        // One base image fitted into a 17 or 13 pixel box and recoloured once per colour, giving
        // names such as "ZKF/Led_Round[17,17]#" followed by the colour.
        t.ledRound[size_t(c)] = l.LoadF("ZKF/Led_Round[17,17]#%s", kRoundLedColourNames[c]);
        t.ledRoundSmall[size_t(c)] = l.LoadF("ZKF/Led_Round[13,13]#%s", kRoundLedColourNames[c]);
    }

    // The keyboard ground is optional and falls back to the page background bitmap.
    t.keyboardGround = l.Load("ZKF/Keyboard_ground", true);
    if (!t.keyboardGround) t.keyboardGround = t.background;

    // Logged after every load, so the list is complete.
    for (const std::string& name : t.missing) SkinLog("Theme image \"%.80s\" missing", name.c_str());

    // Hooks run after the images, in this order; each empty one is skipped.
    if (hooks.createLayoutEditor) hooks.createLayoutEditor();
    if (hooks.loadEditingCursors) hooks.loadEditingCursors();
    if (hooks.readPageLayouts) hooks.readPageLayouts();
    return theme;
}

}  // namespace zkf
