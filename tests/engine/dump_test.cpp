/*
 * Checks ChannelDump's per-channel TIFF files in two ways. They are read back through libtiff with
 * its warnings and errors captured, so any complaint fails the read, and they are passed through
 * the tiffinfo tool. Cases cover the header bytes and 2-bit pixel packing of a small dump, pixel
 * expansion, one holder at a time per dump folder, and a stored job dumped as one file per
 * channel.
 */
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>

#include "engine/store/ChannelDump.h"
#include "jobstore_fixture.h"

using namespace jx;

namespace {

using namespace storetest;

// Filled by CollectTiffMessage; it is global because a libtiff handler receives only the module,
// the format and the arguments.
std::string g_tiffMessages;

void CollectTiffMessage(const char* module, const char* format, va_list args) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    g_tiffMessages += std::string(module ? module : "") + ": " + text + "\n";
}

// The pixels of an 8-bit greyscale TIFF, read by libtiff; empty on any warning or error.
std::vector<std::vector<uint8_t>> ReadTiff(const std::string& path, uint32_t* width) {
    g_tiffMessages.clear();
    TIFFSetWarningHandler(CollectTiffMessage);
    TIFFSetErrorHandler(CollectTiffMessage);
    std::vector<std::vector<uint8_t>> rows;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return rows;
    uint32_t length = 0;
    uint16_t bits = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &length);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    EXPECT_EQ(bits, 8);
    for (uint32_t y = 0; y < length; ++y) {
        std::vector<uint8_t> row(*width);
        if (TIFFReadScanline(tiff, row.data(), y, 0) < 0) break;
        rows.push_back(row);
    }
    TIFFClose(tiff);
    // Any warning empties the result, so the caller's row-count assertion fails and prints the
    // collected messages.
    if (!g_tiffMessages.empty()) rows.clear();
    return rows;
}

std::string RunTiffinfo(const std::string& path) {
    // Redirections apply left to right: stderr goes to the pipe, then stdout to /dev/null, so only
    // tiffinfo's complaints are captured.
    const std::string command = "tiffinfo " + path + " 2>&1 >/dev/null";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        pclose(pipe);
    }
    return output;
}

TEST(dump_ChannelDump, ThreeLinesOfTenPixelsReadBackWithoutWarnings) {
    TempFolder folder;
    auto dump = ChannelDump::Acquire(folder.path + "/Dump");
    ASSERT_TRUE(dump);
    ASSERT_TRUE(dump->DumpChannelOpen(0, 10, 3));
    const uint8_t row0[3] = {0x1B, 0xE4, 0xC0};  // 0 1 2 3 | 3 2 1 0 | 3 0 (cut)
    dump->DumpChannelLine(0, row0, 3, 2);
    dump->DumpChannelLine(0, nullptr, 0, 2);  // absent: zeros
    const uint8_t row2[3] = {0xFF, 0xFF, 0xFF};
    dump->DumpChannelLine(0, row2, 3, 2);  // 12 pixels given, 10 kept
    dump->DumpChannelClose(0);
    const std::string path = folder.path + "/Dump/Channel01.tif";
    const std::string bytes = ReadText(path);
    ASSERT_EQ(bytes.size(), 166u);
    const auto header = ChannelDump::MakeHeader(10, 3);
    EXPECT_EQ(bytes.substr(0, 136), std::string(header.begin(), header.end()));
    // Little-endian TIFF, magic 42, with its first directory at offset 10 holding 10 entries: 10 +
    // 2 + 10 × 12 + 4 = 136 header bytes, plus 3 × 10 pixel bytes, makes 166.
    EXPECT_EQ(bytes.substr(0, 12), std::string("II\x2A\0\x0A\0\0\0\0\0\x0A\0", 12));
    uint32_t width = 0;
    const auto rows = ReadTiff(path, &width);
    ASSERT_EQ(rows.size(), 3u) << g_tiffMessages;
    EXPECT_EQ(width, 10u);
    // Each 2-bit value v expands to v × 85, e.g. 2 becomes 170.
    EXPECT_EQ(rows[0], (std::vector<uint8_t>{0, 85, 170, 255, 255, 170, 85, 0, 255, 0}));
    EXPECT_EQ(rows[1], std::vector<uint8_t>(10, 0));
    EXPECT_EQ(rows[2], std::vector<uint8_t>(10, 255));
    EXPECT_EQ(RunTiffinfo(path), "");
}

TEST(dump_ChannelDump, PixelExpansionAsATable) {
    struct Case {
        uint32_t value, bits;
        uint8_t expected;
    };
    const Case cases[] = {{0, 2, 0},  {1, 2, 85},  {3, 2, 255}, {0, 4, 0},
                          {1, 4, 63}, {4, 4, 252}, {5, 4, 255}, {15, 4, 255}};
    // Per the table, 2-bit values step by 85. 4-bit values step by 63 and stay at 255 from 5 on,
    // where 5 × 63 = 315 would not fit a byte.
    for (const Case& c : cases) EXPECT_EQ(ChannelDump::Expand(c.value, c.bits), c.expected) << c.value << "/" << c.bits;
}

TEST(dump_ChannelDump, OneJobAtATimeOwnsTheDumps) {
    TempFolder folder;
    auto first = ChannelDump::Acquire(folder.path);
    ASSERT_TRUE(first);
    EXPECT_FALSE(ChannelDump::Acquire(folder.path));
    first.reset();
    // A temporary holder, released at the end of the statement, so the next Acquire succeeds.
    EXPECT_TRUE(ChannelDump::Acquire(folder.path));
    // Too large for a single strip.
    auto dump = ChannelDump::Acquire(folder.path);
    ASSERT_TRUE(dump);
    // 70000 × 70000 one-byte pixels are 4,900,000,000 bytes, more than a 32-bit strip byte count
    // holds; the open fails and leaves no file.
    EXPECT_FALSE(dump->DumpChannelOpen(0, 70000, 70000));
    EXPECT_FALSE(fs::exists(folder.path + "/Channel01.tif"));
}

TEST(dump_StoredJob, ReceivedJobIsDumpedPerChannel) {
    ArrayFixture f;
    f.CreateArray(3);
    f.environment.dumpFolder = f.root.path + "/Dump";
    f.environment.dumpSource = [] { return true; };
    const JobHeader header = MakeHeader(37, 5, 4);  // 4 bits per pixel
    const Raster raster(5, header.BytesPerLine(), Pattern::kMixed);

    // A second job arriving while the first is dumped is stored but not dumped.
    StoredJob other(f.environment);
    other.Init(nullptr, false);
    other.Header() = MakeHeader(11, 1);
    // other creates its files while the folder is held, so it stores without dumps; the folder is
    // freed before its commit, for the job stored next.
    auto held = ChannelDump::Acquire(f.environment.dumpFolder);
    ASSERT_TRUE(held);
    // Depths 2 and 4 give a mode both for other's default dpd of 2 and for the dumped job's dpd of
    // 4.
    f.modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{TestMode(2), TestMode(4)});
    ASSERT_TRUE(other.CreateFiles());
    EXPECT_FALSE(other.DumpsOpen());
    held.reset();
    other.Commit();

    ASSERT_FALSE(StoreJob(f, header, raster, 5).empty());
    for (int c = 0; c < 8; ++c) {
        char name[32];
        std::snprintf(name, sizeof name, "/Channel%02d.tif", c + 1);
        uint32_t width = 0;
        const auto rows = ReadTiff(f.environment.dumpFolder + name, &width);
        ASSERT_EQ(rows.size(), 5u) << c << g_tiffMessages;
        for (uint32_t line = 0; line < 5; ++line) {
            const uint8_t* ch = raster.At(line, c);
            for (uint32_t x = 0; x < 37; ++x) {
                // Absent channels dump as 0. Otherwise two 4-bit pixels share a byte, high nibble
                // first: x = 5 takes the low nibble of byte 1 + 2 = 3.
                const uint32_t value = ch[0] == 1 ? (ch[1 + x / 2] >> (x % 2 ? 0 : 4)) & 15 : 0;
                ASSERT_EQ(rows[line][x], ChannelDump::Expand(value, 4)) << c << " " << line << " " << x;
            }
        }
    }
}

}  // namespace
