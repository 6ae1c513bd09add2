/*
 * Names for the bits of the widget style word, laid out by field: LED colour in bits 0-2, font
 * slot in 3-5, alignment in 6-9, kind in 10-12, required operator level in 21-23, and single-bit
 * switches elsewhere. ZKFwidget reads these fields back with the masks and shifts given here.
 */
#pragma once
// The widget style word: the names rows, overrides and ".pld" files use for its bits.
#include <cstdint>

namespace zkf {

// LED colour (bits 0-2).
constexpr uint32_t UI_LED_MASK = 0x7;
// A value of 0 leaves the widget without an LED colour: Setup and SetState set hasLedColour only
// when these bits are nonzero.
constexpr uint32_t UI_LED_GREEN = 1;
constexpr uint32_t UI_LED_RED = 2;
constexpr uint32_t UI_LED_YELLOW = 3;
constexpr uint32_t UI_LED_BLUE = 4;
constexpr uint32_t UI_LED_GREY = 5;

// Font slot (bits 3-5).
constexpr uint32_t UI_FONT_MASK = 0x38;
// Setup turns the field into a font slot by shifting right 3, so UI_FONT_SMALL (0x10) selects slot
// 2, while UI_FONT_NONE leaves the font at -1 and no text is measured.
constexpr uint32_t UI_FONT_DEFAULT = 0x0;
constexpr uint32_t UI_FONT_TINY = 0x8;
constexpr uint32_t UI_FONT_SMALL = 0x10;
constexpr uint32_t UI_FONT_MEDIUM = 0x18;
constexpr uint32_t UI_FONT_BIG = 0x20;
constexpr uint32_t UI_FONT_HUGE = 0x28;
constexpr uint32_t UI_FONT_BOOT = 0x30;
constexpr uint32_t UI_FONT_NONE = 0x38;

// Alignment (bits 6-9).
constexpr uint32_t UI_ALIGN_MASK = 0x3c0;
constexpr uint32_t UI_BOTTOMLEFT = 0x0;
constexpr uint32_t UI_BOTTOMCENTER = 0x40;
constexpr uint32_t UI_BOTTOMRIGHT = 0x80;
constexpr uint32_t UI_LEFT = 0xc0;
constexpr uint32_t UI_CENTER = 0x100;
constexpr uint32_t UI_RIGHT = 0x140;
constexpr uint32_t UI_TOPLEFT = 0x180;
constexpr uint32_t UI_TOPCENTER = 0x1c0;
constexpr uint32_t UI_TOPRIGHT = 0x200;
constexpr uint32_t UI_LEFT_ELLIPSIS = 0x240;
constexpr uint32_t UI_LEFT_FIT = 0x280;

// Kind (bits 10-12).
constexpr uint32_t UI_KIND_MASK = 0x1c00;
// Compared against style & UI_KIND_MASK, so each kind is one value of the three-bit field, not a
// separate flag.
constexpr uint32_t UI_PLAIN = 0x0;
constexpr uint32_t UI_BUTTON = 0x400;
constexpr uint32_t UI_TEXT_ENTRY = 0x800;
constexpr uint32_t UI_SCROLLBAR = 0xc00;
constexpr uint32_t UI_LED = 0x1000;
constexpr uint32_t UI_STATIC = 0x1400;

// Lowers a lamp's minimum height from 17 to 13 pixels.
constexpr uint32_t UI_SMALL = 0x2000;
// A toggle with this bit cycles its parameter 0, 1, 2, 0 instead of switching between 0 and 1.
constexpr uint32_t UI_SECOND_LED = 0x4000;
constexpr uint32_t UI_ALTERNATE_SKIN = 0x8000;
constexpr uint32_t UI_FILLED = 0x10000;
constexpr uint32_t UI_SHADOW = 0x20000;
constexpr uint32_t UI_ATTACHED = 0x40000;
constexpr uint32_t UI_ICON_KEEPS_COLOURS = 0x80000;
// On release the widget's parameter goes back to 0 and a second command is sent.
constexpr uint32_t UI_MOMENTARY = 0x100000;
constexpr uint32_t UI_LEVEL_SHIFT = 21;
constexpr uint32_t UI_LEVEL_MASK = 0xe00000;
constexpr uint32_t UI_ICON_LEFT = 0x1000000;
constexpr uint32_t UI_ICON_RIGHT = 0x2000000;
// With UI_HOLD_OFF, a press must be held for the hold time before it clicks, depending on the
// parameter's current value.
constexpr uint32_t UI_HOLD_ON = 0x4000000;
constexpr uint32_t UI_HOLD_OFF = 0x8000000;
constexpr uint32_t UI_LED_ROUND = 0x10000000;
constexpr uint32_t UI_BLINK = 0x20000000;
constexpr uint32_t UI_SMALL_LEDS = 0x40000000;

// Only the low three bits are kept, so UiLevel(9) gives the same word as UiLevel(1), 1 << 21.
constexpr uint32_t UiLevel(uint32_t level) {
    return (level & 7) << UI_LEVEL_SHIFT;
}

// The bits a page-layout override may change.
constexpr uint32_t kOverrideStyleMask = 0x3303a3f8;

}  // namespace zkf
