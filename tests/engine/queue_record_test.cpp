/*
 * Tests how the queue tables record a job and a layout, and how a job's preview becomes a
 * thumbnail. The first test stores a real job in the source table and a layout placed from it in
 * the out table. It then checks both saved files against the text printed by a separate Python
 * reader, with the centre thumbnail pixel as the shared reference. The second test feeds previews
 * of several shapes through MakeThumbnail and AddJob, then checks every pixel of the 100 by 100
 * thumbnail.
 */
#include <gtest/gtest.h>

#include "queue_fixture.h"

using namespace jx;

namespace {

using namespace queuetest;

// Nine bytes hold eight hex digits plus the terminating nul, so a pixel always prints in full,
// e.g. "00c8c8c8".
std::string Hex(plat::Pixel p) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", p);
    return text;
}

// The thumbnail is 100 pixels per row at 4 bytes each, so pixel (50, 50) starts at byte (50 * 100
// + 50) * 4 = 20200; memcpy reads it without assuming alignment.
plat::Pixel ThumbnailPixel(const QueueRecord& record, int x, int y) {
    plat::Pixel p;
    std::memcpy(&p, record.thumbnail + (y * 100 + x) * 4, 4);
    return p;
}

// A stored job with a real name, read back as the catalogue reads it.
std::unique_ptr<StoredJob> StoredTestJob(Bench& bench, uint32_t width, uint32_t lines) {
    // Returns null when StoreJob yields no name or Init cannot open the stored job, so callers
    // must check before use.
    const JobHeader header = MakeHeader(width, lines);
    const Raster raster(lines, header.BytesPerLine(), Pattern::kRandom);
    const std::string name = StoreJob(bench, header, raster, lines);
    auto job = std::make_unique<StoredJob>(bench.environment);
    if (name.empty() || !job->Init(name.c_str(), false)) return nullptr;
    return job;
}

// Both records are read back through the reader script, so the fields are checked independently of
// the code that wrote them: Source.db from member 1 and Out.db from member 0.
TEST(queue_Record, AddJobAndAddLayoutFieldsReadByAnIndependentParser) {
    Bench bench(3);
    bench.tables.OpenSourceTables(*bench.array);
    bench.tables.OpenJobTables(*bench.array);
    auto job = StoredTestJob(bench, 600, 60);
    ASSERT_TRUE(job);
    EXPECT_EQ(bench.tables.source.AddJob(*job, true), 0);

    Layout layout(bench.layouts);
    layout.Init(nullptr);
    std::strcpy(layout.title, "Poster");
    std::strcpy(layout.text, "Profile");
    layout.copies = 3;
    layout.printMode = TestMode();
    // The placement must exist before RenderThumbnail, or the layout's thumbnail would have no job
    // band whose centre can match the source's.
    ASSERT_TRUE(layout.AddPlacement(job.get(), 0, 0, 0, 0, 0, 0));
    layout.RenderThumbnail();
    EXPECT_EQ(bench.tables.out.AddLayout(layout, kJobPaused, true), 0);

    // Both tables are locked together for the At reads below.
    QueueDatabase::Guard lock({&bench.tables.source, &bench.tables.out});
    const std::string centre = Hex(ThumbnailPixel(*bench.tables.source.At(0), 50, 50));
    EXPECT_EQ(Reader("db --kind source " + bench.Db(1, "Source.db")),
              "name=" + std::string(job->Name()) + " px50_50=" + centre +
                  " added=yes ended=0 title=Test job size=600x60 preview=" +
                  std::to_string(job->Header().previewWidth) + "x" + std::to_string(job->Header().previewHeight) +
                  " mode=B/Test mode/600x600/depth2 sizeMB=0.00 invalid=0 live=clear\nsave=1\n");
    // The layout's thumbnail is the job's colour in the middle of its band.
    EXPECT_EQ(Hex(ThumbnailPixel(*bench.tables.out.At(0), 50, 50)), centre);
    EXPECT_EQ(Reader("db --kind job " + bench.Db(0, "Out.db")),
              "name=" + std::string(layout.Name()) + " px50_50=" + centre +
                  " added=yes ended=0 title=Poster text=Profile state=2 copies=3 mm=25.4x2.5 printed=0 images=1"
                  " metres=0.0 mode=B/Test mode/600x600/depth2 sizeMB=0.00 invalid=0 live=clear\nsave=1\n");
}

// Each drawn rect is the area the preview should fill once scaled to fit 100 by 100 and centred.
// For example, 50x200 scales by 0.5 to 25x100 and starts at (100 - 25) / 2 = 37, and 300x150
// scales to 100x50 and starts at y = 25.
TEST(queue_Record, JobThumbnailIsFittedAndCentred) {
    struct Case {
        int width, height;
        plat::Rect drawn;
    };
    const Case cases[] = {
        {50, 200, {37, 0, 25, 100}},   // tall: 25 x 100, centred across
        {40, 40, {0, 0, 100, 100}},    // small: scaled up to fill
        {300, 150, {0, 25, 100, 50}},  // wide
        {1, 1, {0, 0, 100, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        Bench bench(1);
        StoredJob job(bench.environment);
        job.Init(nullptr, false);
        job.Header().width = 1000;
        job.Header().lines = 1000;
        job.Header().previewWidth = static_cast<int16_t>(c.width);
        job.Header().previewHeight = static_cast<int16_t>(c.height);
        // Three bytes per preview pixel, all 200, so every drawn pixel must equal Rgb(200, 200,
        // 200) and every other pixel must stay 0.
        job.Preview().assign(static_cast<size_t>(c.width) * c.height * 3, 200);
        job.MakeThumbnail();
        QueueDatabase table;
        table.Open(nullptr, nullptr, false, false);
        table.AddJob(job, false);
        QueueDatabase::Guard lock({&table});
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                const bool inside = c.drawn.Contains(plat::Point{x, y});
                // ASSERT stops at the first wrong pixel and names it, rather than reporting up to
                // 10000 failures.
                ASSERT_EQ(ThumbnailPixel(*table.At(0), x, y), inside ? plat::Rgb(200, 200, 200) : 0u) << x << "," << y;
            }
    }

    // No preview at all: the thumbnail stays clear.
    Bench bench(1);
    // Without MakeThumbnail and without a preview, AddJob must leave the record's thumbnail all
    // zero.
    StoredJob empty(bench.environment);
    empty.Init(nullptr, false);
    QueueDatabase table;
    table.Open(nullptr, nullptr, false, false);
    table.AddJob(empty, false);
    QueueDatabase::Guard lock({&table});
    EXPECT_EQ(ThumbnailPixel(*table.At(0), 50, 50), 0u);
}

}  // namespace
