#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

#include "compose_support.h"
#include "engine/print/LineComposer.h"

using namespace jx;

namespace {

using namespace composetest;

struct PlacedJob {
    std::vector<std::string> lines;  // channel 0, one digit per pixel
    PlacementGeometry geometry;
};

struct Case {
    const char* name;
    uint32_t bitsPerPixel;
    std::vector<PlacedJob> jobs;
    std::vector<std::string> expected;  // channel 0 of every layout line
};

PlacementGeometry At(int32_t x, int32_t y, uint32_t repeatWidth = 0, uint32_t length = 0, uint32_t step = 0,
                     uint32_t drop = 0) {
    return {x, y, 0, 0, repeatWidth, length, step, drop};
}

// Expected rasters are written by hand. The byte holding the last pixel of each placement's
// repeat width is blank (four pixels at 2 bits, two at 4): the images are wide enough that
// pixels before that byte still show where each placement lies.
const Case kCases[] = {
    {"single image, width off the byte grid", 2, {{{"12312", "30021"}, At(0, 0)}}, {"12310", "30020"}},
    {"three copies across, the last one cut", 2, {{{"123", "321"}, At(0, 0, 8)}}, {"12310000", "32130000"}},
    // Starts one and two pixels into a byte; bytes 1 and 4 end blank.
    {"placements off the byte grid", 2, {{{"12312"}, At(1, 0)}, {{"2313221"}, At(10, 0)}}, {"01230000002313220"}},
    {"step shifts every vertical repeat and wraps",
     2,
     {{{"123", "222"}, At(0, 0, 6, 6, 1)}},
     {"123100", "222200", "312300", "222200", "231200", "222200"}},
    {"drop moves every copy down one line",
     2,
     {{{"100", "200", "300"}, At(0, 0, 9, 0, 0, 1)}},
     {"100300200", "200100300", "300200100"}},
    {"negative positions widen the layout to the left and top",
     2,
     {{{"123121", "231232"}, At(-3, -1)}, {{"32121"}, At(6, 0)}},
     {"12310000000000", "23120000032100"}},
    {"four bits per pixel, repeated from an odd position", 4, {{{"1a3", "f0e"}, At(1, 0, 5)}}, {"01a300", "0f0e00"}},
    {"a placement below another leaves its lines alone",
     2,
     {{{"12312"}, At(0, 0)}, {{"2132123", "3213231"}, At(6, 1)}},
     {"1231000000000", "0000002132120", "0000003213230"}},
    // The repeat ends inside a byte: its pixels "31" there are cleared. The placement at 1,
    // composed after, clears its own last byte too, and with it the first's pixel 3.
    {"the byte holding the repeat width's last pixel ends blank",
     2,
     {{{"123"}, At(3, 0, 7)}, {{"2"}, At(1, 0, 2)}},
     {"0000231200"}},
    // The step moves the phase to the repeat width and past it: no copy starts inside the
    // span, and the gap before the first copy (the image's last "phase" pixels) fills it.
    {"step past a narrower repeat width shows the image's end",
     4,
     {{{"123456789a"}, At(1, 0, 6, 4, 3)}},
     {"0123450", "089a120", "0567890", "0234560"}},
};

TEST(Compose, HandMadeLayouts) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<MemorySource>> sources;
        std::vector<LineSource*> pointers;
        std::vector<PlacementGeometry> geometry;
        for (const PlacedJob& job : c.jobs) {
            sources.push_back(std::make_unique<MemorySource>(Channel0(job.lines), c.bitsPerPixel));
            pointers.push_back(sources.back().get());
            PlacementGeometry g = job.geometry;
            g.imageWidth = sources.back()->Width();
            g.imageLines = sources.back()->Lines();
            geometry.push_back(g);
        }
        ComposeLayout layout;
        ASSERT_TRUE(MakeComposeLayout(geometry, pointers, c.bitsPerPixel, &layout));
        ASSERT_EQ(layout.outputLines, c.expected.size());
        ASSERT_EQ(layout.outputWidth, c.expected[0].size());
        OutputLine out(layout.bytesPerLine);
        // Every line, and the same lines again in the next copy.
        for (uint64_t n = 0; n < 2 * layout.outputLines; ++n) {
            ComposeLine(layout, out.buffers, static_cast<uint32_t>(n % 64), n);
            const std::string& want = c.expected[n % layout.outputLines];
            EXPECT_EQ(Unpack(out.buffers[0] + 1, layout.outputWidth, c.bitsPerPixel), want) << "line " << n;
            // Every line here has a placement with channel 0: flagged even where its pixels end blank.
            EXPECT_EQ(out.buffers[0][0], 1) << "line " << n;
            for (int ch = 1; ch < 8; ++ch) EXPECT_EQ(out.buffers[ch][0], 0);
        }
        EXPECT_TRUE(out.GuardsIntact(layout.bytesPerLine));
        for (const auto& s : sources) EXPECT_EQ(s->badFetches, 0);
    }
}

// An overlapping placement owns its columns: where its line lacks a channel, that channel is
// cleared under it, and every channel is flagged.
TEST(Compose, OverlapClearsMissingChannels) {
    MemorySource::Line first, second;
    first[0] = "1231231231231231";
    second[1] = "232323";
    MemorySource a({first}, 2), b({second}, 2);
    ComposeLayout layout;
    ASSERT_TRUE(MakeComposeLayout({{0, 0, 16, 1}, {1, 0, 6, 1}}, {&a, &b}, 2, &layout));
    EXPECT_TRUE(layout.placements[0].overlap && layout.placements[1].overlap);
    OutputLine out(layout.bytesPerLine);
    ComposeLine(layout, out.buffers, 0, 0);
    // Channel 0 is cleared under the second job (pixels 1 to 3), kept at 0 and 8 to 11; the
    // first job's last byte (12 to 15) and the second's (4 to 7) end blank in every channel.
    EXPECT_EQ(Unpack(out.buffers[0] + 1, 16, 2), "1000000031230000");
    EXPECT_EQ(Unpack(out.buffers[1] + 1, 16, 2), "0232000000000000");
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(out.buffers[ch][0], 1) << ch;
    EXPECT_TRUE(out.GuardsIntact(layout.bytesPerLine));
}

// Side by side without overlap: a channel only one job has is flagged, absent elsewhere.
TEST(Compose, SideBySideKeepsAbsentChannelsAbsent) {
    MemorySource::Line first, second;
    first[0] = "123123";
    second[3] = "3213213213";
    MemorySource a({first}, 2), b({second}, 2);
    ComposeLayout layout;
    ASSERT_TRUE(MakeComposeLayout({{0, 0, 6, 1}, {6, 0, 10, 1}}, {&a, &b}, 2, &layout));
    EXPECT_FALSE(layout.placements[0].overlap);
    OutputLine out(layout.bytesPerLine);
    ComposeLine(layout, out.buffers, 0, 0);
    // The first job's last byte (pixels 4 to 7) is blank in channel 0 only: the second job's
    // pixels 6 and 7 of channel 3 stay. Its own last byte (12 to 15) is blank in channel 3.
    EXPECT_EQ(Unpack(out.buffers[0] + 1, 16, 2), "1231000000000000");
    EXPECT_EQ(Unpack(out.buffers[3] + 1, 16, 2), "0000003213210000");
    for (int ch = 0; ch < 8; ++ch) EXPECT_EQ(out.buffers[ch][0], ch == 0 || ch == 3 ? 1 : 0) << ch;
}

// More copies across than the cache has columns: with a drop the columns are reused in turn,
// without one the line is fetched once.
TEST(Compose, MoreThanSixtyFourCopies) {
    for (uint32_t drop : {0u, 1u}) {
        SCOPED_TRACE(drop);
        MemorySource job(Channel0({"1", "2"}), 2, 64);
        ComposeLayout layout;
        ASSERT_TRUE(MakeComposeLayout({{0, 0, 1, 2, 130, 0, 0, drop}}, {&job}, 2, &layout));
        OutputLine out(layout.bytesPerLine);
        ComposeLine(layout, out.buffers, 5, 0);
        std::string want;
        for (int c = 0; c < 130; ++c) want += c >= 128 ? '0' : drop && c % 2 ? '2' : '1';  // byte 32 blank
        EXPECT_EQ(Unpack(out.buffers[0] + 1, 130, 2), want);
        EXPECT_EQ(job.badFetches, 0);
        EXPECT_TRUE(out.GuardsIntact(layout.bytesPerLine));
    }
}

TEST(Compose, LayoutsThatCannotBeComposed) {
    MemorySource job(Channel0({"1"}), 2);
    ComposeLayout layout;
    EXPECT_FALSE(MakeComposeLayout({}, {}, 2, &layout));
    EXPECT_FALSE(MakeComposeLayout({{0, 0, 0, 1}}, {&job}, 2, &layout));
    EXPECT_FALSE(MakeComposeLayout({{0, 0, 1, 0}}, {&job}, 2, &layout));
    EXPECT_FALSE(MakeComposeLayout({{0, 0, 1, 1}}, {&job}, 3, &layout));
    EXPECT_FALSE(MakeComposeLayout({{INT32_MIN, 0, 1, 1}, {INT32_MAX, 0, 1, 1, 10}}, {&job, &job}, 2, &layout));
    EXPECT_TRUE(MakeComposeLayout({{0, 0, 1, 1}}, {&job}, 2, &layout));
}

TEST(Compose, StepPhaseIsAPureFunctionOfTheLine) {
    EXPECT_EQ(StepPhase(0, 10, 3, 7), 0u);
    EXPECT_EQ(StepPhase(9, 10, 3, 7), 0u);
    EXPECT_EQ(StepPhase(10, 10, 3, 7), 3u);
    EXPECT_EQ(StepPhase(25, 10, 3, 7), 6u);
    EXPECT_EQ(StepPhase(30, 10, 3, 7), 2u);
    // No overflow far down a long layout.
    EXPECT_EQ(StepPhase(uint64_t{1} << 40, 1, UINT32_MAX, UINT32_MAX - 1),
              static_cast<uint32_t>(((uint64_t{1} << 40) % (UINT32_MAX - 1)) % (UINT32_MAX - 1)));
}

// Bit copies at every pair of offsets against a bit-by-bit model; nothing outside the range
// changes and the source is not read past its range.
TEST(Compose, CopyAndClearBitsAtEveryOffset) {
    std::mt19937 random(7);
    for (uint64_t to = 0; to < 16; ++to)
        for (uint64_t from = 0; from < 16; ++from)
            for (uint64_t bits : {1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 40u, 63u, 64u, 65u, 71u, 72u, 73u, 200u, 517u}) {
                std::vector<uint8_t> source((from + bits + 7) / 8);
                for (auto& b : source) b = static_cast<uint8_t>(random());
                std::vector<uint8_t> destination(84);
                for (auto& b : destination) b = static_cast<uint8_t>(random());
                std::vector<uint8_t> copied = destination, cleared = destination;
                CopyBitsShifted(copied.data(), to, source.data(), from, bits);
                ClearBitsShifted(cleared.data(), to, bits);
                auto bitOf = [](const std::vector<uint8_t>& v, uint64_t i) { return (v[i / 8] >> (7 - i % 8)) & 1; };
                for (uint64_t i = 0; i < destination.size() * 8; ++i) {
                    const bool inside = i >= to && i < to + bits;
                    ASSERT_EQ(bitOf(copied, i), inside ? bitOf(source, from + i - to) : bitOf(destination, i))
                        << to << " " << from << " " << bits << " bit " << i;
                    ASSERT_EQ(bitOf(cleared, i), inside ? 0 : bitOf(destination, i));
                }
            }
}

// Eight threads composing lines out of order, as the prefetch threads do, give the same
// pixels as one thread in order.
TEST(Compose, EightThreadsEqualOneThread) {
    std::mt19937 random(11);
    auto randomJob = [&](uint32_t width, uint32_t lines) {
        std::vector<MemorySource::Line> out(lines);
        for (auto& line : out)
            for (int c = 0; c < 8; ++c) {
                if (random() % 3 == 0) continue;
                for (uint32_t i = 0; i < width; ++i) line[c] += DigitOf(static_cast<int>(random() % 16));
            }
        return std::make_unique<MemorySource>(std::move(out), 4);
    };
    std::vector<std::unique_ptr<MemorySource>> jobs;
    jobs.push_back(randomJob(13, 7));
    jobs.push_back(randomJob(5, 11));
    jobs.push_back(randomJob(9, 4));
    std::vector<PlacementGeometry> geometry = {
        {-3, 0, 13, 7, 40, 50, 4, 0},
        {30, 5, 5, 11, 23, 0, 0, 3},
        {11, -2, 9, 4, 0, 30, 5, 1},
    };
    ComposeLayout layout;
    ASSERT_TRUE(MakeComposeLayout(geometry, {jobs[0].get(), jobs[1].get(), jobs[2].get()}, 4, &layout));
    const uint64_t total = 2 * uint64_t{layout.outputLines};
    const size_t lineBytes = 8 * (size_t{layout.bytesPerLine} + 1);
    auto composeInto = [&](std::vector<uint8_t>& result, uint64_t n) {
        OutputLine out(layout.bytesPerLine);
        ComposeLine(layout, out.buffers, static_cast<uint32_t>(n % 64), n);
        for (int c = 0; c < 8; ++c)
            std::copy(out.buffers[c], out.buffers[c] + layout.bytesPerLine + 1,
                      result.begin() + n * lineBytes + c * (layout.bytesPerLine + 1));
    };
    std::vector<uint8_t> single(total * lineBytes), threaded(total * lineBytes);
    for (uint64_t n = 0; n < total; ++n) composeInto(single, n);
    std::vector<std::thread> threads;
    for (uint64_t k = 0; k < 8; ++k)
        threads.emplace_back([&, k] {
            // Backwards, so the order differs from the single thread's.
            for (uint64_t n = total - 1 - ((total - 1 - k) % 8);; n -= 8) {
                composeInto(threaded, n);
                if (n < 8) break;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(single, threaded);
}

}  // namespace
