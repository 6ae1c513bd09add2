/*
 * Packs remote-panel message headers and cuts rectangles to the screen before they are sent.
 */
#include "framework/ui/remote/RemotePanelProtocol.h"

namespace zkf {

RemoteMessageHeader MakeRemoteHeader(uint8_t type, uint8_t subType, uint32_t length, const plat::Rect& rect) {
    RemoteMessageHeader h;
    // Type and sub-type keep 4 bits each and the length 24, so 0x1000005 is sent as 5.
    h.word = uint32_t(type & 0xF) | uint32_t(subType & 0xF) << 4 | (length & kRemoteMaxPayload) << 8;
    h.x = uint16_t(rect.x);
    h.y = uint16_t(rect.y);
    h.width = uint16_t(rect.w);
    h.height = uint16_t(rect.h);
    return h;
}

std::optional<plat::Rect> ClipRemoteRect(int x, int y, int w, int h, int width, int height) {
    if (y < 0) return std::nullopt;
    if (x < 0) {
        w += x;
        x = 0;
    }
    // E.g. x -10, w 50 on a 30-wide screen: w becomes 40 at x 0, then is cut to 30.
    if (x + w > width) w = width - x;
    if (y + h > height) h = height - y;
    if (w < 1 || h < 1) return std::nullopt;
    return plat::Rect{x, y, w, h};
}

}  // namespace zkf
