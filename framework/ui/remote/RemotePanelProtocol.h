#pragma once
// The remote-panel wire format: TCP, little-endian, packed. The server sends a 12-byte header,
// optionally followed by its payload; the viewer sends 8-byte pointer events.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/gfx/Geometry.h"

namespace zkf {

static_assert(std::endian::native == std::endian::little, "the wire structs are laid out little-endian");

enum RemoteMessageType : uint8_t { kRemoteScreenSize = 1, kRemoteRect = 2 };
constexpr uint8_t kRemoteJpegSubType = 3;
constexpr uint32_t kRemoteMaxPayload = 0xFFFFFF;  // 24 bits of length

#pragma pack(push, 1)
struct RemoteMessageHeader {
    uint32_t word = 0;  // bits 0-3 type, 4-7 sub-type, 8-31 payload length
    uint16_t x = 0, y = 0, width = 0, height = 0;

    uint8_t Type() const { return uint8_t(word & 0xF); }
    uint8_t SubType() const { return uint8_t((word >> 4) & 0xF); }
    uint32_t Length() const { return word >> 8; }
};

struct RemoteEvent {
    int16_t message = 0;
    uint16_t unused = 0;
    int16_t x = 0, y = 0;
};
#pragma pack(pop)

static_assert(sizeof(RemoteMessageHeader) == 12);
static_assert(offsetof(RemoteMessageHeader, x) == 4 && offsetof(RemoteMessageHeader, height) == 10);
static_assert(sizeof(RemoteEvent) == 8);
static_assert(offsetof(RemoteEvent, x) == 4 && offsetof(RemoteEvent, y) == 6);

constexpr int16_t kRemoteLeftDown = 0x201;
constexpr int16_t kRemoteLeftUp = 0x202;

RemoteMessageHeader MakeRemoteHeader(uint8_t type, uint8_t subType, uint32_t length, const plat::Rect& rect);

// The part of (x, y, w, h) that is sent from a width x height screen: cut at the left, right
// and bottom; nothing for a negative y or an empty result.
std::optional<plat::Rect> ClipRemoteRect(int x, int y, int w, int h, int width, int height);

}  // namespace zkf
