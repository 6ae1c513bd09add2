#pragma once
// What gets printed: stored jobs placed on the media, each possibly repeated across a width
// and down a length, printed a number of copies. Kept in a ".layout" file on the array (on
// members 0 and 1 when the array has parity) and read back by name for printing.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/printer/PrintModeRecord.h"
#include "engine/queues/LayoutFileHeader.h"
#include "engine/queues/LayoutPlacement.h"
#include "platform/gfx/Bitmap.h"

namespace jx {

class DiskArray;
class StoredJob;
struct LayoutEnvironment;

class Layout {
public:
    static constexpr uint32_t kMaxPlacements = LayoutFileHeader::kMaxPlacements;
    static constexpr int kThumbnailSide = 100;
    // Longer layouts get a thumbnail scaled to their width and the shading strip.
    static constexpr double kLongLayoutMm = 10000.0;

    explicit Layout(LayoutEnvironment& environment);
    // Closes the jobs the layout opened.
    ~Layout();
    Layout(const Layout&) = delete;
    Layout& operator=(const Layout&) = delete;

    // Clears everything; without a name takes a new one, with a name reads the file (false
    // when it could not be read: the layout is then empty).
    bool Init(const char* name);
    // Places a job (borrowed: it stays with its owner and is let go after rendering).
    bool AddPlacement(StoredJob* job, int32_t x, int32_t y, uint32_t repeatWidth, uint32_t length, uint32_t step,
                      uint32_t drop);
    void ComputeExtents();
    void RenderThumbnail();
    bool Write();
    // Write for a layout no table lists yet: when a copy fails, the copies written are removed,
    // so a layout the operator was told is not saved is not filed at the next start either.
    bool WriteNew();
    bool Read(const char* name);
    // Every placed job's files are there.
    bool ImagesPresent() const;
    // Closes and frees the opened jobs, and drops the placements.
    void ReleaseJobs();
    // Deletes the layout's file on every member.
    static bool DeleteLayoutFiles(const DiskArray& array, const char* name);

    // Set by the composer before writing.
    char title[LayoutFileHeader::kTitleSize] = {};
    char text[LayoutFileHeader::kTextSize] = {};
    PrintModeRecord printMode;
    int16_t copies = 0;

    const char* Name() const { return name_; }
    const std::vector<LayoutPlacement>& Placements() const { return placements_; }
    int32_t PlacementCount() const { return static_cast<int32_t>(placements_.size()); }
    const plat::Bitmap& Thumbnail() const { return thumbnail_; }
    uint32_t OutputWidth() const { return outputWidth_; }
    uint32_t OutputLines() const { return outputLines_; }
    uint32_t OutputBytesPerLine() const { return outputBytesPerLine_; }
    // Where the output's pixel 0 and line 0 lie in placement coordinates (0 or negative).
    int64_t OriginX() const { return originX_; }
    int64_t OriginY() const { return originY_; }
    float WidthMm() const { return widthMm_; }
    float LengthMm() const { return lengthMm_; }
    int64_t FileTime() const { return fileTime_; }

    // The print procedure's jobs, one slot per placement, opened and owned by the layout.
    std::vector<std::unique_ptr<StoredJob>>& Jobs() { return jobs_; }
    std::atomic<bool> stop{false};
    bool singleImage = false;

private:
    void Clear();
    void NewName();
    int64_t Now() const;
    std::string FilePath(int member) const;
    std::vector<int> CopyMembers() const;
    bool WriteCopy(int member, const std::vector<uint8_t>& bytes);
    bool ReadCopy(int member);
    void DrawPlacement(plat::Bitmap& target, const LayoutPlacement& placement, const plat::Bitmap& preview,
                       double scale, double offsetX, double offsetY) const;

    LayoutEnvironment& environment_;
    plat::Bitmap thumbnail_;
    uint32_t outputWidth_ = 0;
    uint32_t outputLines_ = 0;
    uint32_t outputBytesPerLine_ = 0;
    int64_t originX_ = 0;
    int64_t originY_ = 0;
    float widthMm_ = 0;
    float lengthMm_ = 0;
    char name_[LayoutFileHeader::kNameSize] = {};
    int64_t fileTime_ = 0;
    std::vector<LayoutPlacement> placements_;
    std::vector<StoredJob*> placedJobs_;
    std::vector<std::unique_ptr<StoredJob>> jobs_;
};

}  // namespace jx
