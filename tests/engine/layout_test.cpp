/*
 * Tests for Layout: writing its file to two array members and reading it back, rejecting damaged
 * files, working out output extents, rendering the 100 x 100 thumbnail, and tracking whether
 * placed images are still stored. PreviewJob and PlainJob build in-memory StoredJob objects with a
 * chosen header size and a 20 x 20 preview, so a test can place images without storing any raster.
 * Each test makes its own Bench, so arrays and tables are not shared between tests.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "queue_fixture.h"

using namespace jx;

namespace {

using namespace queuetest;

constexpr plat::Pixel kRed = plat::Rgb(255, 0, 0);
constexpr plat::Pixel kBlue = plat::Rgb(0, 0, 255);

// A job in memory only: its header size and a 20 x 20 preview coloured by colour(x, y).
std::unique_ptr<StoredJob> PreviewJob(JobEnvironment& environment, uint32_t width, uint32_t lines,
                                      const std::function<plat::Pixel(int, int)>& colour) {
    // Init with no name makes a new, unstored job. Only the header fields and preview set below
    // matter to the layout code under test.
    auto job = std::make_unique<StoredJob>(environment);
    job->Init(nullptr, false);
    job->Header().width = width;
    job->Header().lines = lines;
    job->Header().xDpi = job->Header().yDpi = 600;
    job->Header().previewWidth = job->Header().previewHeight = 20;
    // The preview is packed RGB, three bytes per pixel, row by row: 20 x 20 gives 1200 bytes. It
    // is cleared first so only the pixels pushed here remain.
    std::vector<uint8_t>& rgb = job->Preview();
    rgb.clear();
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 20; ++x) {
            const plat::Pixel p = colour(x, y);
            rgb.insert(rgb.end(), {plat::RedOf(p), plat::GreenOf(p), plat::BlueOf(p)});
        }
    // The thumbnail is built only after the preview is filled, so it reflects the colours given by
    // colour(x, y).
    job->MakeThumbnail();
    return job;
}

std::unique_ptr<StoredJob> PlainJob(JobEnvironment& environment, uint32_t width, uint32_t lines,
                                    plat::Pixel colour = kRed) {
    // Every preview pixel gets the same colour, which makes the expected thumbnail pixels easy to
    // state.
    return PreviewJob(environment, width, lines, [colour](int, int) { return colour; });
}

TEST(layout_File, WriteAndReadBackOnBothCopies) {
    Bench bench(3);
    auto job = PlainJob(bench.environment, 1200, 600);
    Layout layout(bench.layouts);
    ASSERT_TRUE(layout.Init(nullptr));
    const std::string name = layout.Name();
    EXPECT_TRUE(StoredJob::IsValidName(name.c_str()));
    std::strcpy(layout.title, "Banner");
    std::strcpy(layout.text, "Matte");
    layout.copies = 4;
    layout.printMode = TestMode();
    // The first placement has x = -100, y = 50, repeat width 2400, length 0, step 30 and drop 40.
    // The negative x exercises an origin left of zero.
    ASSERT_TRUE(layout.AddPlacement(job.get(), -100, 50, 2400, 0, 30, 40));
    ASSERT_TRUE(layout.AddPlacement(job.get(), 2400, 0, 0, 1800, 0, 0));
    // The thumbnail is rendered before Write, so the saved file and the px50_50 field below carry
    // the rendered pixels.
    layout.RenderThumbnail();
    ASSERT_TRUE(layout.Write());
    EXPECT_GT(layout.FileTime(), 0);

    const std::string file = "layout/" + name + ".layout";
    // Each copy holds a 40468-byte fixed part plus 128 bytes per placement. With two placements,
    // the file on members 0 and 1 is 40724 bytes.
    for (int member : {0, 1}) EXPECT_EQ(FileSize(bench.array->MemberFolder(member) + "/" + file), 40468u + 2 * 128u);
    // A layout is kept on members 0 and 1 only, never on member 2.
    EXPECT_FALSE(fs::exists(bench.array->MemberFolder(2) + "/" + file));
    // The expected px50_50 value is taken from the thumbnail itself, so this check does not depend
    // on where the rendering puts the image.
    EXPECT_EQ(Reader("layout " + bench.array->MemberFolder(1) + "/" + file),
              "name=" + name + " title=Banner text=Matte px50_50=" +
                  std::string(layout.Thumbnail().At(50, 50) ? "ffff0000" : "00000000") +
                  " mode=B/Test mode/600x600/depth2 copies=4 placements=2\n"
                  "job= image=1200x600 at=-100,50 repeat=2400 length=0 step=30 drop=40\n"
                  "job= image=1200x600 at=2400,0 repeat=0 length=1800 step=0 drop=0\n");

    Layout read(bench.layouts);
    ASSERT_TRUE(read.Init(name.c_str()));
    EXPECT_STREQ(read.title, "Banner");
    EXPECT_STREQ(read.text, "Matte");
    EXPECT_EQ(read.copies, 4);
    EXPECT_EQ(read.printMode.id, 'B');
    ASSERT_EQ(read.PlacementCount(), 2);
    // The placements must round-trip byte for byte, including the step and drop values.
    EXPECT_EQ(std::memcmp(read.Placements().data(), layout.Placements().data(), 2 * sizeof(LayoutPlacement)), 0);
    EXPECT_EQ(std::memcmp(read.Thumbnail().Bytes(), layout.Thumbnail().Bytes(), 40000), 0);
    EXPECT_EQ(read.OutputWidth(), 3700u);
    EXPECT_EQ(read.OutputLines(), 1800u);
    EXPECT_GT(read.FileTime(), 0);

    // One disk failure loses no layout: a degraded array reads the other copy.
    bench.RemoveDisk('D');
    // Setup and Attach rebuild the array without disk D, so the read below goes through the
    // degraded array.
    bench.Setup();
    bench.Attach();
    ASSERT_NE(bench.array->Health(), DiskArray::kFailed);
    Layout degraded(bench.layouts);
    EXPECT_TRUE(degraded.Init(name.c_str()));
    EXPECT_EQ(degraded.PlacementCount(), 2);

    // Deletion must remove the copy from every member, including member 2, which never had one.
    EXPECT_TRUE(Layout::DeleteLayoutFiles(*bench.array, name.c_str()));
    for (int member : {0, 1, 2}) EXPECT_FALSE(fs::exists(bench.array->MemberFolder(member) + "/" + file));
}

// A new layout that one member refuses is not saved, and leaves no copy on the other member
// for the next start to file.
TEST(layout_File, ANewLayoutOneMemberRefusesLeavesNoCopy) {
    Bench bench(3);
    auto job = PlainJob(bench.environment, 1200, 600);
    Layout layout(bench.layouts);
    ASSERT_TRUE(layout.Init(nullptr));
    layout.printMode = TestMode();
    ASSERT_TRUE(layout.AddPlacement(job.get(), 0, 0, 0, 0, 0, 0));
    const std::string file = "layout/" + std::string(layout.Name()) + ".layout";
    // A directory at the file's path on member 1 makes that member's write fail, while member 0
    // can still write.
    fs::create_directories(bench.array->MemberFolder(1) + "/" + file);  // no file can take its place
    EXPECT_FALSE(layout.WriteNew());
    EXPECT_FALSE(fs::exists(bench.array->MemberFolder(0) + "/" + file));
    // The temporary file is checked as well, so a failed write must not leave a .tmp behind on
    // member 0.
    EXPECT_FALSE(fs::exists(bench.array->MemberFolder(0) + "/" + file + ".tmp"));
    EXPECT_TRUE(fs::is_directory(bench.array->MemberFolder(1) + "/" + file));
}

TEST(layout_File, DamagedOrMissingFilesReadAsEmpty) {
    Bench bench(2);
    Layout layout(bench.layouts);
    layout.Init(nullptr);
    const std::string path = bench.array->MemberPath(0, "layout", std::string(layout.Name()) + ".layout");
    LayoutFileHeader header;
    std::strcpy(header.name, layout.Name());
    const std::string headerBytes(reinterpret_cast<const char*>(&header), sizeof header);
    struct Case {
        const char* label;
        uint32_t count;
        size_t placementBytes;
        bool readable;
    };
    // Each case gives the placement count written into the header and how many placement bytes
    // follow it. A count is accepted only when 128 bytes per placement are present and the count
    // is not above 129. For example, 3 with 256 bytes is rejected because only two placements fit.
    const Case cases[] = {
        {"missing", 0, 0, false},
        {"shorter than its header", 0, 0, false},
        {"no placements", 0, 0, true},
        {"count within the file", 2, 256, true},
        {"count beyond the file", 3, 256, false},
        {"count beyond the composer's list", 129, 129 * 128, false},
        {"huge count", 0xFFFFFFFF, 128, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(path);
        if (std::string(c.label) == "shorter than its header") {
            // Only the first 40000 bytes of the header are written, so the file is cut short
            // inside its fixed part.
            WriteText(path, headerBytes.substr(0, 40000));
        } else if (std::string(c.label) != "missing") {
            LayoutFileHeader h = header;
            h.placementCount = c.count;
            WriteText(path,
                      std::string(reinterpret_cast<const char*>(&h), sizeof h) + std::string(c.placementBytes, '\0'));
        }
        Layout read(bench.layouts);
        EXPECT_EQ(read.Init(layout.Name()), c.readable);
        // A rejected file must leave the layout with no placements, not with a partial list.
        EXPECT_EQ(read.PlacementCount(), c.readable ? static_cast<int32_t>(c.count) : 0);
    }
    Layout bad(bench.layouts);
    // A name containing a path is refused before any file is opened.
    EXPECT_FALSE(bad.Init("../escape"));
}

TEST(layout_Extents, CoverEveryPlacement) {
    struct Placement {
        uint32_t width, lines;
        int32_t x, y;
        uint32_t repeatWidth, length;
    };
    struct Case {
        const char* label;
        std::vector<Placement> placements;
        uint32_t width, lines;
        int64_t originX;
    };
    // Extents always include the origin. The 300 x 200 image at (10, 20) gives 310 x 220, and an
    // image at x = -100 moves OriginX to -100. A repeat width or length replaces the image's size.
    // The last case overflows 32 bits: x near INT32_MAX plus a UINT32_MAX repeat is expected to
    // stop at UINT32_MAX.
    const Case cases[] = {
        {"nothing placed", {}, 0, 0, 0},
        {"one image", {{1200, 600, 0, 0, 0, 0}}, 1200, 600, 0},
        {"no repeat covers the image from the origin", {{300, 200, 10, 20, 0, 0}}, 310, 220, 0},
        {"x = -100 widens to the left", {{1200, 600, 0, 0, 0, 0}, {200, 100, -100, 0, 0, 0}}, 1300, 600, -100},
        {"repeats", {{1200, 600, 0, 0, 3000, 1500}}, 3000, 1500, 0},
        {"side by side", {{1000, 500, 0, 0, 0, 0}, {500, 800, 1000, 0, 0, 0}}, 1500, 800, 0},
        {"beyond 32 bits", {{10, 10, INT32_MAX - 10, INT32_MIN, UINT32_MAX, 0}}, UINT32_MAX, 10, 0},
    };
    Bench bench(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Layout layout(bench.layouts);
        layout.Init(nullptr);
        layout.printMode = TestMode();
        std::vector<std::unique_ptr<StoredJob>> jobs;
        for (const Placement& p : c.placements) {
            jobs.push_back(PlainJob(bench.environment, p.width, p.lines));
            layout.AddPlacement(jobs.back().get(), p.x, p.y, p.repeatWidth, p.length, 0, 0);
        }
        layout.ComputeExtents();
        EXPECT_EQ(layout.OutputWidth(), c.width);
        EXPECT_EQ(layout.OutputLines(), c.lines);
        EXPECT_EQ(layout.OriginX(), c.originX);
        // Millimetres come from the 600 dpi set on each job. For example, 1200 pixels is 1200 *
        // 25.4 / 600 = 50.8 mm.
        EXPECT_FLOAT_EQ(layout.WidthMm(), static_cast<float>(c.width * 25.4 / 600));
        // The mode packs four pixels per byte, so the line size is width / 4 rounded up: 1200
        // gives 300 and 1201 gives 301. The sum is done in 64 bits so that UINT32_MAX + 3 does not
        // wrap.
        EXPECT_EQ(layout.OutputBytesPerLine(), static_cast<uint32_t>((uint64_t{c.width} + 3) / 4));
    }
}

struct ThumbnailCase {
    const char* label;
    uint32_t width, lines;
    int32_t x, y;
    uint32_t repeatWidth, length, step, drop;
    // When set, this is the y at which the same job is placed a second time at x = 0, with no
    // repeat.
    int32_t secondImageY;  // 0: no second placement of the image
    std::function<plat::Pixel(int, int)> preview;
    std::vector<std::pair<plat::Point, plat::Pixel>> expected;
};

TEST(layout_Thumbnail, Pixels) {
    const auto plain = [](int, int) { return kRed; };
    const auto halvesAcross = [](int x, int) { return x < 10 ? kRed : kBlue; };
    const auto halvesDown = [](int, int y) { return y < 10 ? kRed : kBlue; };
    // Each case lists thumbnail points and their expected pixels, where 0 means nothing was drawn.
    // For example, in "centred" a 200 x 100 image is scaled to 100 x 50 and occupies rows 25 to
    // 74, so (50, 10) and (50, 80) stay empty.
    const ThumbnailCase cases[] = {
        // 200 x 100 drawn 100 x 50, centred down.
        {"centred",
         200,
         100,
         0,
         0,
         0,
         0,
         0,
         0,
         0,
         plain,
         {{{50, 10}, 0}, {{50, 30}, kRed}, {{50, 80}, 0}, {{0, 74}, kRed}}},
        // 150 x 300 at scale 3: the repeated image's cell is x 25..74, y 0..32, and its second
        // copy is cut at the cell's edge.
        {"repeat clipped to its cell",
         100,
         100,
         0,
         0,
         150,
         0,
         0,
         0,
         200,
         halvesAcross,
         {{{30, 10}, kRed}, {{50, 10}, kBlue}, {{74, 10}, kRed}, {{75, 10}, 0}, {{80, 10}, 0}, {{30, 40}, 0}}},
        // Step: each row moves right by 25 px and wraps in at the left.
        {"step wraps",
         100,
         100,
         0,
         0,
         200,
         200,
         50,
         0,
         0,
         halvesAcross,
         {{{10, 10}, kRed}, {{30, 10}, kBlue}, {{10, 60}, kBlue}, {{30, 60}, kRed}, {{60, 60}, kBlue}}},
        // Drop: each column moves down by 25 px and wraps in at the top.
        {"drop wraps",
         100,
         100,
         0,
         0,
         200,
         200,
         0,
         50,
         0,
         halvesDown,
         {{{10, 10}, kRed}, {{10, 30}, kBlue}, {{60, 10}, kBlue}, {{60, 30}, kRed}, {{60, 60}, kBlue}}},
        // 3 x 2 pixels scaled up, no division by zero.
        {"tiny", 3, 2, 0, 0, 0, 0, 0, 0, 0, plain, {{{50, 50}, kRed}, {{50, 10}, 0}}},
        // Copies far narrower than a pixel: drawn about once per pixel, not 4e9 x 4e9 times.
        {"sub-pixel repeats", 1, 1, 0, 0, 4000000000u, 4000000000u, 3, 7, 0, plain, {{{0, 0}, kRed}, {{99, 99}, kRed}}},
        {"image of no size", 0, 0, 0, 0, 0, 0, 0, 0, 0, plain, {{{50, 50}, 0}}},
    };
    Bench bench(1);
    for (const ThumbnailCase& c : cases) {
        SCOPED_TRACE(c.label);
        Layout layout(bench.layouts);
        layout.Init(nullptr);
        layout.printMode = TestMode();
        auto job = PreviewJob(bench.environment, c.width, c.lines, c.preview);
        layout.AddPlacement(job.get(), c.x, c.y, c.repeatWidth, c.length, c.step, c.drop);
        // The second copy sits below the repeated one, which makes the extents taller. The
        // thumbnail scale then depends on those extents.
        if (c.secondImageY) layout.AddPlacement(job.get(), 0, c.secondImageY, 0, 0, 0, 0);
        layout.RenderThumbnail();
        for (const auto& [point, pixel] : c.expected)
            EXPECT_EQ(layout.Thumbnail().At(point.x, point.y), pixel) << point.x << "," << point.y;
    }

    // A layout with no placements must still render, leaving every pixel 0.
    Layout empty(bench.layouts);
    empty.Init(nullptr);
    empty.RenderThumbnail();
    EXPECT_EQ(empty.Thumbnail().At(50, 50), 0u);
}

TEST(layout_Thumbnail, LongLayoutIsScaledToItsWidthAndShaded) {
    Bench bench(1);
    // Half-transparent black, premultiplied.
    bench.layouts.shadingIcon = [] { return std::make_shared<plat::Bitmap>(4, 4, plat::Argb(128, 0, 0, 0)); };
    Layout layout(bench.layouts);
    layout.Init(nullptr);
    layout.printMode = TestMode();
    // 300000 lines is far longer than its width. When scaled to a 100-pixel width, the image runs
    // past the thumbnail's bottom edge.
    auto job = PlainJob(bench.environment, 400, 300000);  // 12.7 m at 600 dpi
    layout.AddPlacement(job.get(), 0, 0, 0, 0, 0, 0);
    layout.RenderThumbnail();
    EXPECT_GT(layout.LengthMm(), 10000.0f);
    // Scaled to the width: every column is covered, and the strip at the bottom is shaded.
    EXPECT_EQ(layout.Thumbnail().At(0, 40), kRed);
    EXPECT_EQ(layout.Thumbnail().At(99, 40), kRed);
    // From row 80 down, the strip is drawn over the image. At row 79 the image is still plain red.
    const plat::Pixel shaded = layout.Thumbnail().At(50, 90);
    EXPECT_EQ(plat::AlphaOf(shaded), 255);
    EXPECT_NEAR(plat::RedOf(shaded), 127, 2);
    EXPECT_EQ(layout.Thumbnail().At(50, 79), kRed);

    // The same length without an icon draws no strip.
    bench.layouts.shadingIcon = nullptr;
    // The same job is placed again on the re-initialised layout, now with the shading icon unset.
    layout.Init(nullptr);
    layout.printMode = TestMode();
    layout.AddPlacement(job.get(), 0, 0, 0, 0, 0, 0);
    layout.RenderThumbnail();
    EXPECT_EQ(layout.Thumbnail().At(50, 90), kRed);
}

TEST(layout_Jobs, ImagesPresentFollowsTheStoredFiles) {
    Bench bench(2);
    const JobHeader header = MakeHeader(64, 8);
    // Both stored jobs use the same header and raster. Their names are returned by StoreJob and
    // checked as non-empty before use.
    const Raster raster(8, header.BytesPerLine(), Pattern::kRandom);
    const std::string first = StoreJob(bench, header, raster, 8);
    const std::string second = StoreJob(bench, header, raster, 8);
    ASSERT_FALSE(first.empty() || second.empty());
    Layout layout(bench.layouts);
    layout.Init(nullptr);
    std::vector<std::unique_ptr<StoredJob>> jobs;
    for (const std::string& name : {first, second}) {
        jobs.push_back(std::make_unique<StoredJob>(bench.environment));
        ASSERT_TRUE(jobs.back()->Init(name.c_str(), false));
        layout.AddPlacement(jobs.back().get(), 0, 0, 0, 0, 0, 0);
    }
    EXPECT_TRUE(layout.ImagesPresent());
    // Removing one member's data file for the second job is enough to make ImagesPresent report
    // false. The placement stays listed, as the count below shows.
    fs::remove(bench.MemberFile(1, "data", second + ".data"));
    EXPECT_FALSE(layout.ImagesPresent());
    EXPECT_EQ(layout.PlacementCount(), 2);
    // ReleaseJobs drops every placement, so the count falls to zero.
    layout.ReleaseJobs();
    EXPECT_EQ(layout.PlacementCount(), 0);
}

}  // namespace
