#pragma once
// Compares a rendered bitmap with a stored PNG. Set JX_UPDATE_GOLDEN=1 to (re)write the
// stored image instead; goldens are looked at by a person before they are committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gfx/Bitmap.h"
#include "platform/gfx/ImageCodecs.h"

namespace golden {

inline std::string GoldenPath(const std::string& name) {
    return std::string(JX_SOURCE_DIR) + "/tests/platform/gfx/golden/" + name + ".png";
}

// Channels may differ by up to `tolerance`; at most `maxOffPixels` pixels may exceed it
// (font rasterisers of other versions move a few edge pixels).
inline ::testing::AssertionResult MatchesGolden(const plat::Bitmap& actual, const std::string& name, int tolerance = 8,
                                                int maxOffPixels = 0) {
    std::string path = GoldenPath(name);
    const char* update = std::getenv("JX_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        plat::SavePng(actual, path);
        return ::testing::AssertionSuccess() << "golden written";
    }
    plat::BitmapPtr expected = plat::LoadImageFile(path);
    if (!expected) return ::testing::AssertionFailure() << "no golden image " << path;
    if (expected->GetSize() != actual.GetSize()) return ::testing::AssertionFailure() << "size differs from " << path;
    int off = 0, worst = 0;
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            plat::Pixel a = actual.At(x, y), e = expected->At(x, y);
            int diff = 0;
            for (int s = 0; s < 32; s += 8)
                diff = std::max(diff, std::abs(int((a >> s) & 0xFF) - int((e >> s) & 0xFF)));
            worst = std::max(worst, diff);
            if (diff > tolerance) ++off;
        }
    if (off > maxOffPixels) {
        std::string failed = std::string(JX_BINARY_DIR) + "/" + name + ".actual.png";
        plat::SavePng(actual, failed);
        return ::testing::AssertionFailure() << off << " pixels differ by more than " << tolerance << " (worst "
                                             << worst << ") from " << path << "; actual saved as " << failed;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace golden
