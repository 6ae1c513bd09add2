/*
 * Compares a rendered bitmap with the committed PNG of the same name, channel by channel within a
 * tolerance, and reports how many pixels fail and the worst difference. The actual image goes
 * through a PNG encode and decode first, so both sides pass through the same conversion. On
 * failure the actual image is saved under the build directory for inspection.
 */
#pragma once
// Compares a rendered bitmap with a PNG in tests/framework/ui/golden. JX_UPDATE_GOLDEN=1 writes
// the image instead; a person looks at each one before it is committed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gfx/ImageCodecs.h"

namespace uitest {

inline ::testing::AssertionResult MatchesGolden(const plat::Bitmap& actual, const std::string& name,
                                                int tolerance = 2) {
    const std::string path = std::string(JX_SOURCE_DIR) + "/tests/framework/ui/golden/" + name + ".png";
    // Only the exact value "1" rewrites the golden file, and the check then passes without
    // comparing anything.
    if (const char* update = std::getenv("JX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        plat::SavePng(actual, path);
        return ::testing::AssertionSuccess() << "golden written";
    }
    plat::BitmapPtr expected = plat::LoadImageFile(path);
    if (!expected) return ::testing::AssertionFailure() << "no golden image " << path;
    // Sizes are compared before the pixel loop, which indexes both images with the actual image's
    // dimensions.
    if (expected->GetSize() != actual.GetSize()) return ::testing::AssertionFailure() << "size differs from " << path;
    // The PNG holds straight alpha; compare after the same round trip.
    plat::BitmapPtr roundTrip = plat::DecodePng(plat::EncodePng(actual).data(), plat::EncodePng(actual).size());
    int off = 0, worst = 0;
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            const plat::Pixel a = roundTrip->At(x, y), e = expected->At(x, y);
            int diff = 0;
            // A pixel's difference is its largest difference in any of the four bytes, so one bad
            // channel is enough to count it.
            for (int s = 0; s < 32; s += 8) diff = std::max(diff, std::abs(int((a >> s) & 255) - int((e >> s) & 255)));
            worst = std::max(worst, diff);
            if (diff > tolerance) ++off;
        }
    if (off > 0) {
        const std::string failed = std::string(JX_BINARY_DIR) + "/" + name + ".actual.png";
        plat::SavePng(actual, failed);
        return ::testing::AssertionFailure() << off << " pixels differ by more than " << tolerance << " (worst "
                                             << worst << ") from " << path << "; actual saved as " << failed;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace uitest
