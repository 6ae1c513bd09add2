#pragma once
// Screens of the operator's pages against PNGs in tests/operator/golden. JX_UPDATE_GOLDEN=1
// rewrites them; a person looks at each before it is committed. Glyph edges of other FreeType
// versions are let through, a moved or missing element is not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/gfx/ImageCodecs.h"

namespace mainpagetest {

// The wall clock in the bottom-left corner is blanked: it is the one thing that changes by itself.
inline ::testing::AssertionResult MatchesScreenGolden(plat::Bitmap actual, const std::string& name,
                                                      int allowedPixels = 200) {
    if (actual.Width() == 1920 && actual.Height() == 1080)
        for (int y = 1050; y < 1080; ++y)
            for (int x = 300; x < 480; ++x) actual.Set(x, y, 0xFF000000u);
    const std::string path = std::string(JX_SOURCE_DIR) + "/tests/operator/golden/" + name + ".png";
    if (const char* update = std::getenv("JX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
        plat::SavePng(actual, path);
        return ::testing::AssertionSuccess();
    }
    plat::BitmapPtr expected = plat::LoadImageFile(path);
    if (!expected || expected->GetSize() != actual.GetSize())
        return ::testing::AssertionFailure() << "no golden of that size: " << path;
    int off = 0;
    for (int y = 0; y < actual.Height(); ++y)
        for (int x = 0; x < actual.Width(); ++x) {
            const plat::Pixel a = actual.At(x, y), e = expected->At(x, y);
            for (int s = 0; s < 32; s += 8)
                if (std::abs(int((a >> s) & 0xFF) - int((e >> s) & 0xFF)) > 24) {
                    ++off;
                    break;
                }
        }
    if (off > allowedPixels) {
        const std::string failed = std::string(JX_BINARY_DIR) + "/" + name + ".actual.png";
        plat::SavePng(actual, failed);
        return ::testing::AssertionFailure() << off << " pixels differ from " << path << "; actual saved as " << failed;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace mainpagetest
