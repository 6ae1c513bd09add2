/*
 * Exercises the image codecs and the bicubic resampler through round trips and malformed input.
 * Fixtures come from three helpers: Sample builds a small bitmap in code, TiffFixture has libtiff
 * write a real two-pixel file and reads its bytes back, and HandMadeTiff lays out a TIFF directory
 * by hand so values libtiff would not write can be tried. ExpectNear compares pixels lane by lane.
 * Crc32 lets a PNG header be edited while its checksum stays valid, so the decoder must reject the
 * file on its size rather than its checksum.
 */
#include <gtest/gtest.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/gfx/ImageCodecs.h"
#include "platform/gfx/Resampler.h"

using namespace plat;

namespace {

// Channel expressions stay within 0..255 on this 7x5 grid (x*40+15 peaks at 255 when x is 6, y*60
// at 240), so the uint8_t casts never wrap, and no two pixels are equal.
Bitmap Sample() {
    Bitmap b(7, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) b.Set(x, y, Argb(uint8_t(x * 40 + 15), uint8_t(y * 60), uint8_t(x * 30), 200));
    return b;
}

// Splits each 32-bit Pixel into its four 8-bit lanes with shifts 0, 8, 16 and 24 and compares them
// within tolerance; an ASSERT here returns only from this helper, so a mismatch ends the
// comparison but not the calling test.
void ExpectNear(const Bitmap& a, const Bitmap& b, int tolerance) {
    // Sizes are checked first so At is never called outside the smaller bitmap.
    ASSERT_EQ(a.GetSize(), b.GetSize());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            for (int s = 0; s < 32; s += 8)
                ASSERT_NEAR(int((a.At(x, y) >> s) & 0xFF), int((b.At(x, y) >> s) & 0xFF), tolerance)
                    << x << "," << y << " shift " << s;
}

// A 2x1 RGBA TIFF written by libtiff: red at alpha 128 and opaque green.
std::vector<uint8_t> TiffFixture(uint16_t extraSample) {
    // Per process: the tests run in parallel, and two of them write this fixture.
    std::string path = std::string(JX_BINARY_DIR) + "/fixture_" + std::to_string(extraSample) + "_" +
                       std::to_string(getpid()) + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 4);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // EXTRASAMPLES marks the fourth sample as alpha, either associated (already multiplied into
    // the colour) or unassociated; that choice is what the caller varies.
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extraSample);
    // With associated alpha, red is stored as 128, already scaled by alpha 128; with unassociated
    // alpha it is 255, which a decoder must scale to 255*128/255 = 128. Both variants should
    // therefore decode to the same pixel, and scaling twice would give about 64.
    uint8_t row[8] = {extraSample == EXTRASAMPLE_ASSOCALPHA ? uint8_t(128) : uint8_t(255), 0, 0, 128, 0, 255, 0, 255};
    TIFFWriteScanline(tif, row, 0, 0);
    TIFFClose(tif);
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
    // The temporary file is deleted once read; only its bytes are returned.
    std::remove(path.c_str());
    return bytes;
}

// A little-endian TIFF with one strip whose pixel data follows the directory; tags are
// (tag, value) pairs, SHORT below 0x110 and at 0x115, LONG otherwise; 0xFFFFFFFF stands for
// the data's offset.
std::vector<uint8_t> HandMadeTiff(const std::vector<std::pair<uint16_t, uint32_t>>& tags, size_t dataBytes) {
    // "II" marks little-endian, 42 is the TIFF magic number, and the last four bytes put the first
    // directory at offset 8, right after this header.
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) {
        out.push_back(uint8_t(v));
        out.push_back(uint8_t(v >> 8));
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte next-directory offset;
    // nine tags give 8 + 2 + 108 + 4 = 122, where the pixel bytes start.
    uint32_t dataOffset = uint32_t(8 + 2 + tags.size() * 12 + 4);
    put16(uint32_t(tags.size()));
    for (auto [tag, value] : tags) {
        // Tag 0x115 (samples per pixel) is a SHORT although it lies above 0x110; strip offsets,
        // rows per strip and strip byte counts are written as LONG.
        bool isShort = tag < 0x110 || tag == 0x115;
        put16(tag);
        put16(isShort ? 3 : 4);
        put32(1);
        // The count is always 1, so each value fits the entry's 4-byte field; a SHORT written as
        // 32 little-endian bits keeps its two bytes first, where a reader looks for them.
        put32(value == 0xFFFFFFFFu ? dataOffset : value);
    }
    // A zero next-directory offset ends the file after one directory.
    put32(0);
    // Pixel bytes are all 0x80, and there may be fewer of them than the tags claim.
    out.resize(out.size() + dataBytes, 0x80);
    return out;
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, the checksum PNG stores after each
// chunk; 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
// XORed in without a branch.
uint32_t Crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

}  // namespace

TEST(ImageCodecs, PngRoundTripKeepsPremultipliedPixels) {
    Bitmap src = Sample();
    std::vector<uint8_t> png = EncodePng(src);
    BitmapPtr back = DecodePng(png.data(), png.size());
    ASSERT_TRUE(back);
    // A difference of 1 per lane is allowed for rounding on the way through PNG.
    ExpectNear(src, *back, 1);
}

TEST(ImageCodecs, JpegRoundTripAndEncoderRectangle) {
    Bitmap src(64, 48, Rgb(30, 120, 200));
    for (int y = 0; y < 48; ++y)
        for (int x = 32; x < 64; ++x) src.Set(x, y, Rgb(240, 240, 20));
    // The rectangle {32, 16, 32, 32} lies wholly in the yellow right half, so a 32x32 yellow image
    // must come back, and the encoded size must fit tjBufSize for those dimensions with 4:4:4
    // sampling.
    std::vector<uint8_t> jpeg = EncodeJpeg(src, {32, 16, 32, 32}, 90, kJpeg444, false);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_LE(jpeg.size(), tjBufSize(32, 32, TJSAMP_444));
    BitmapPtr back = DecodeJpeg(jpeg.data(), jpeg.size());
    ASSERT_TRUE(back);
    // A tolerance of 4 covers JPEG loss on a flat colour at quality 90.
    ExpectNear(Bitmap(32, 32, Rgb(240, 240, 20)), *back, 4);

    // Whole-image encode at quality 50 with 4:2:0 sampling and the last flag set; only size and
    // opacity are checked, not pixel values.
    std::vector<uint8_t> fast = EncodeJpeg(src, src.Bounds(), 50, kJpeg420, true);
    // The name passed has no extension, so the format has to be recognised from the bytes.
    BitmapPtr whole = DecodeImage(fast.data(), fast.size(), "fast");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->GetSize(), src.GetSize());
    // JPEG carries no alpha, so decoded pixels come back opaque.
    EXPECT_EQ(AlphaOf(whole->At(0, 0)), 255);
    // A rectangle wholly outside the 64x48 source and the sampling value 17 both yield an empty
    // buffer.
    EXPECT_TRUE(EncodeJpeg(src, {100, 100, 5, 5}, 90, kJpeg444, false).empty());
    EXPECT_TRUE(EncodeJpeg(src, src.Bounds(), 90, 17, false).empty());
}

// Both extra-sample kinds must decode to red 128 at alpha 128 (see TiffFixture for the
// arithmetic), and the opaque green pixel must come through unchanged.
TEST(ImageCodecs, TiffAlphaIsPremultipliedExactlyOnce) {
    for (uint16_t extra : {uint16_t(EXTRASAMPLE_UNASSALPHA), uint16_t(EXTRASAMPLE_ASSOCALPHA)}) {
        std::vector<uint8_t> tiff = TiffFixture(extra);
        BitmapPtr b = DecodeImage(tiff.data(), tiff.size(), "fixture");
        ASSERT_TRUE(b) << extra;
        ASSERT_EQ(b->GetSize(), (Size{2, 1}));
        EXPECT_EQ(AlphaOf(b->At(0, 0)), 128);
        EXPECT_NEAR(RedOf(b->At(0, 0)), 128, 1) << "extra sample " << extra;
        EXPECT_EQ(b->At(1, 0), Rgb(0, 255, 0));
    }
}

TEST(ImageCodecs, BadFilesAreRefused) {
    Bitmap src = Sample();
    std::vector<uint8_t> png = EncodePng(src);
    std::vector<uint8_t> jpeg = EncodeJpeg(Bitmap(64, 64, Rgb(1, 2, 3)), {0, 0, 64, 64}, 80, kJpeg420, false);
    std::vector<uint8_t> tiff = TiffFixture(EXTRASAMPLE_UNASSALPHA);
    // A PNG whose header claims 100000 pixels wide, with a correct header checksum.
    std::vector<uint8_t> huge = png;
    // By the PNG layout, an 8-byte signature, a 4-byte length and the 4-byte "IHDR" type come
    // first, so bytes 16 to 19 hold the width, big-endian.
    huge[16] = 0x00;
    huge[17] = 0x01;
    huge[18] = 0x86;
    huge[19] = 0xA0;
    // The chunk CRC covers the type and data, 4 + 13 = 17 bytes from offset 12, and is stored
    // big-endian at bytes 29 to 32; the edited file passes its checksum and must be refused on its
    // dimensions.
    uint32_t crc = Crc32(huge.data() + 12, 17);
    huge[29] = uint8_t(crc >> 24);
    huge[30] = uint8_t(crc >> 16);
    huge[31] = uint8_t(crc >> 8);
    huge[32] = uint8_t(crc);
    // 16 x 16 RGB whose 768 bytes of pixels stop after 468: the directory is whole, the data not.
    std::vector<uint8_t> shortStrip = HandMadeTiff(
        {{256, 16}, {257, 16}, {258, 8}, {259, 1}, {262, 2}, {273, 0xFFFFFFFFu}, {277, 3}, {278, 16}, {279, 768}}, 468);
    // 3 x 16129 deflate with 63489 samples a pixel: a strip buffer of 3 GB for a few bytes.
    std::vector<uint8_t> hugeLayout =
        HandMadeTiff({{256, 3}, {257, 16129}, {258, 8}, {259, 8}, {262, 1}, {273, 0xFFFFFFFFu}, {277, 63489}}, 16);
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
    };
    // Every case must make DecodeImage return null: 16x16 RGB needs 16*16*3 = 768 strip bytes but
    // only 468 follow; the huge layout asks for 3 x 16129 pixels of 63489 samples, about 3.07e9
    // bytes, from a 16-byte tail; the truncated TIFF keeps only the 8-byte header and 4 bytes of
    // directory.
    const Case cases[] = {
        {"tiff strip cut short", shortStrip},
        {"tiff layout asking gigabytes", hugeLayout},
        {"truncated png", {png.begin(), png.begin() + long(png.size() / 2)}},
        {"truncated jpeg", {jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)}},
        {"truncated tiff", {tiff.begin(), tiff.begin() + 12}},
        {"oversized png", huge},
        {"garbage", {'h', 'e', 'l', 'l', 'o', 0, 1, 2}},
        {"empty", {}},
    };
    // EXPECT rather than ASSERT, so every case runs and each failure names its case.
    for (const Case& c : cases) EXPECT_FALSE(DecodeImage(c.data.data(), c.data.size(), c.name)) << c.name;
    // A path that does not exist gives a null result as well.
    EXPECT_FALSE(LoadImageFile("/nonexistent/image.png"));
}

TEST(ImageCodecs, SavePngWritesLoadableFile) {
    std::string path = std::string(JX_BINARY_DIR) + "/saved.png";
    Bitmap src = Sample();
    ASSERT_TRUE(SavePng(src, path));
    BitmapPtr back = LoadImageFile(path);
    ASSERT_TRUE(back);
    ExpectNear(src, *back, 1);

    // A place that cannot take the file: failure, and no half-way file left beside it.
    std::string blocked = std::string(JX_BINARY_DIR) + "/png_target_is_a_directory";
    // A directory at the target path makes the write fail; create_directories raises no error if
    // an earlier run left it there.
    std::filesystem::create_directories(blocked);
    EXPECT_FALSE(SavePng(src, blocked));
    // The temporary beside the target, named with ".tmp", must not survive the failed save either.
    EXPECT_FALSE(std::filesystem::exists(blocked + ".tmp"));
}

TEST(Resampler, KeepsFlatColourAndAveragesWhenShrinking) {
    Bitmap flat(10, 10, Argb(200, 50, 100, 150));
    // The sizes cover enlarging, shrinking, the same size and 1x1; a flat input must come back
    // exactly equal, so any drift from filter weights or rounding shows up.
    for (auto size : {Size{25, 7}, Size{3, 3}, Size{10, 10}, Size{1, 1}}) {
        Bitmap out = ResizeBicubic(flat, size.width, size.height);
        ASSERT_EQ(out.GetSize(), size);
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) ASSERT_EQ(out.At(x, y), flat.At(0, 0));
    }
    // A one-pixel checkerboard shrunk four times becomes even grey, not a sample of one colour.
    Bitmap checker(64, 64);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) checker.Set(x, y, (x + y) % 2 ? Rgb(255, 255, 255) : Rgb(0, 0, 0));
    Bitmap small = ResizeBicubic(checker, 16, 16);
    // Only x and y from 2 to 13 are checked, leaving out a two-pixel border where edge handling
    // affects the result; inside it, red must be within 6 of 128.
    for (int y = 2; y < 14; ++y)
        for (int x = 2; x < 14; ++x) ASSERT_NEAR(RedOf(small.At(x, y)), 128, 6) << x << "," << y;
    // A zero width gives an empty bitmap rather than a failure.
    EXPECT_TRUE(ResizeBicubic(checker, 0, 5).Empty());
}
