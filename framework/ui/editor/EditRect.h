#pragma once
// A widget's pixel rectangle as the layout editor changes it. Stored overrides hold each value in
// 12 bits (or'ed with 4096), so every change keeps x and y in 0..4095 and the size in 1..4095.
#include <cstdint>

namespace zkf {

struct EditRect {
    static constexpr int kMax = 4095;

    int x = 0, y = 0, w = 1, h = 1;
    bool operator==(const EditRect&) const = default;

    // The edges named by the edge mask (8 left, 4 right, 2 top, 1 bottom; 15 = all, a move)
    // moved by (dx, dy) from this rectangle. An edge dragged across the opposite one stops one
    // pixel short of it.
    EditRect Dragged(uint32_t edges, int dx, int dy) const;
    // An arrow key: without shift a one-pixel move, with shift a one-pixel size change.
    EditRect Stepped(int dx, int dy, bool resize) const;
    EditRect Clamped() const;
};

}  // namespace zkf
