// Uploaded and stored images reach the loader whole: arbitrary bytes go through the decoder
// chosen by signature, and every pixel of a decoded image is read so a bitmap smaller than
// its announced size shows up.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gfx/GfxLog.h"
#include "platform/gfx/ImageCodecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Refusals are expected here by the thousand; keep them off stderr.
    static const bool quiet = (plat::SetGfxLogSink([](const std::string&) {}), true);
    (void)quiet;

    const plat::BitmapPtr bitmap = plat::DecodeImage(data, size, "fuzz");
    if (!bitmap) return 0;
    const int width = bitmap->Width();
    const int height = bitmap->Height();
    if (!plat::ImageSizeAcceptable(width, height)) __builtin_trap();
    uint32_t sum = 0;
    for (int y = 0; y < height; ++y) {
        const plat::Pixel* row = bitmap->Row(y);
        for (int x = 0; x < width; ++x) sum += row[x];
    }
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}
