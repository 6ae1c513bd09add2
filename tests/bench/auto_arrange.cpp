// Arranging a full layout: 128 images of mixed sizes placed again one after another, each
// against the ones before it. Prints milliseconds per arrangement (goal: 10 ms or less).
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "operator/model/FreePlacement.h"

using Steady = std::chrono::steady_clock;

namespace {

// The arrangement as the composer runs it, on the occupied rectangles alone.
std::vector<jx::PlacedRect> Arrange(const std::vector<jx::PlacedRect>& images, const jx::PlacementSpace& space) {
    std::vector<jx::PlacedRect> placed;
    placed.reserve(images.size());
    for (const jx::PlacedRect& image : images) {
        const jx::PlacementPoint at = jx::FindFreePlacement(placed, image.width, image.height, space);
        placed.push_back({double(int(at.x)), double(int(at.y)), image.width, image.height});
    }
    return placed;
}

}  // namespace

int main() {
    std::mt19937 random(128);
    std::vector<jx::PlacedRect> images;
    for (int i = 0; i < 128; ++i) {
        // Mostly small labels, some wide banners and a few long repeats.
        const int kind = i % 8;
        const double w = kind == 0 ? 600 + random() % 300 : 20 + random() % 180;
        const double h = kind == 1 ? 2000 + random() % 20000 : 15 + random() % 150;
        images.push_back({0, 0, w, h});
    }
    // The main page's view on 1600 mm of media, with 10 mm gaps.
    const double scale = 1600.0 / 902;
    const jx::PlacementSpace space{902, 10 / scale, 10 / scale};

    const int rounds = 50;
    double bottom = 0;
    const auto start = Steady::now();
    for (int r = 0; r < rounds; ++r) bottom += Arrange(images, space).back().y;
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count() / rounds;
    std::printf("AutoArrangeLayout, 128 images: %.3f ms per arrangement (goal 10 ms; ratio %.2f)\n", ms, ms / 10.0);
    std::printf("(last image at y %.0f)\n", bottom / rounds);
    return 0;
}
