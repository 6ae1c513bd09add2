/*
 * Builds a log-window button from an id, caption and rectangle and paints it as a grey face with a
 * centred single-line caption; a default-constructed button has exists_ false, so it draws nothing
 * and takes no press.
 */
#include "framework/ui/logwnd/LOGbutton.h"

#include <cstdio>

#include "platform/gfx/TextCodec.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

LOGbutton::LOGbutton(uint32_t id_, const char* caption_, const plat::Rect& rect)
    : width(rect.w), height(rect.h), id(id_), x_(rect.x), y_(rect.y), exists_(true) {
    // snprintf with "%s" copies at most kCaptionChars characters and terminates the text, so a
    // longer caption is cut; a null caption becomes empty.
    snprintf(caption, sizeof caption, "%s", caption_ ? caption_ : "");
}

void LOGbutton::Draw(plat::Canvas& canvas) const {
    if (!exists_) return;
    canvas.FillRect(Rect(), plat::Rgb(0x80, 0x80, 0x80));
    // Disabled reads as inert: the caption fades instead of changing hue.
    canvas.SetTextColor(enabled ? plat::Rgb(0, 0, 0) : plat::Rgb(0x50, 0x50, 0x50));
    canvas.SetBackgroundMode(plat::BackgroundMode::Transparent);
    // The caption box is inset 8 pixels at top and bottom inside the face.
    canvas.DrawText(plat::DecodeText(caption), plat::Rect::FromEdges(x_, y_ + 8, x_ + width, y_ + height - 8),
                    plat::TextFormat::Center | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
}

}  // namespace zkf
