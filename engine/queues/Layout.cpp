/*
 * Implements the layout. Placements name stored jobs, the extents record the output rectangle they
 * cover, the thumbnail is a 100-pixel square drawn from the placed jobs' own thumbnails, and the
 * file holds a header followed by the raw placement records. A composer calls AddPlacement with
 * borrowed jobs, then RenderThumbnail, which computes the extents and lets the jobs go, then Write
 * or WriteNew, which put the same bytes on each copy member. Read clears the layout and takes the
 * first copy that reads whole, then recomputes the extents from its placements and print mode. The
 * environment supplies the array, the clock, the name counter and the shading icon.
 */
#include "engine/queues/Layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/queues/LayoutEnvironment.h"
#include "engine/store/DiskArray.h"
#include "engine/store/StoreLog.h"
#include "engine/store/StoredJob.h"
#include "platform/os/FileOps.h"

namespace jx {

namespace {

constexpr size_t kHeaderBytes = sizeof(LayoutFileHeader);
constexpr size_t kPlacementBytes = sizeof(LayoutPlacement);

// Both buffers must hold at least size bytes; the last byte is forced to 0, so an unterminated
// source is cut one character short.
void CopyText(char* to, const char* from, size_t size) {
    std::memcpy(to, from, size);
    to[size - 1] = 0;
}

// Nearest-neighbour copy of src stretched to the rectangle (x, y, w, h), drawn only inside
// clip. Positions are 64-bit: a copy of a very long image may lie far outside the bitmap.
void BlitScaled(plat::Bitmap& target, const plat::Rect& clip, int64_t x, int64_t y, int64_t w, int64_t h,
                const plat::Bitmap& src) {
    // Only the part of the stretched rectangle inside clip is visited, and target must contain
    // clip. A source line is picked by proportion: for h = 50, a source 100 lines high and py - y
    // = 10, the line is 10 * 100 / 50 = 20, capped at the last line.
    if (w <= 0 || h <= 0 || src.Empty()) return;
    const int64_t left = std::max<int64_t>(x, clip.x);
    const int64_t top = std::max<int64_t>(y, clip.y);
    const int64_t right = std::min<int64_t>(x + w, clip.Right());
    const int64_t bottom = std::min<int64_t>(y + h, clip.Bottom());
    for (int64_t py = top; py < bottom; ++py) {
        const int sy = std::min(src.Height() - 1, static_cast<int>(double(py - y) * src.Height() / double(h)));
        const plat::Pixel* from = src.Row(sy);
        plat::Pixel* to = target.Row(static_cast<int>(py));
        for (int64_t px = left; px < right; ++px)
            to[px] = from[std::min(src.Width() - 1, static_cast<int>(double(px - x) * src.Width() / double(w)))];
    }
}

}  // namespace

Layout::Layout(LayoutEnvironment& environment) : environment_(environment) {
    Clear();
}

Layout::~Layout() {
    ReleaseJobs();
}

void Layout::Clear() {
    ReleaseJobs();
    std::memset(title, 0, sizeof title);
    std::memset(text, 0, sizeof text);
    printMode = PrintModeRecord{};
    copies = 0;
    // The thumbnail is kept at 100 by 100 here because ReadCopy copies the file's thumbnail bytes
    // straight into it.
    thumbnail_ = plat::Bitmap(kThumbnailSide, kThumbnailSide, 0);
    outputWidth_ = outputLines_ = outputBytesPerLine_ = 0;
    originX_ = originY_ = 0;
    widthMm_ = lengthMm_ = 0;
    std::memset(name_, 0, sizeof name_);
    fileTime_ = 0;
    stop = false;
    singleImage = false;
}

int64_t Layout::Now() const {
    // A clock set in the environment replaces the system time, for NewName and for fileTime_.
    return environment_.now ? environment_.now() : static_cast<int64_t>(std::time(nullptr));
}

bool Layout::Init(const char* name) {
    Clear();
    if (name) return Read(name);
    NewName();
    return true;
}

void Layout::NewName() {
    const int64_t seconds = Now();
    // A name whose file exists already (the clock went back, or the counter wrapped) takes
    // the next counter.
    for (int attempt = 0; attempt < 256; ++attempt) {
        const unsigned counter = environment_.layoutNameCounter.fetch_add(1);
        // The name is the seconds and the counter's low byte: at 1000 seconds with counter 261 it
        // is "1000-5". After 256 tries the last name stands, whether or not its file exists.
        std::snprintf(name_, sizeof name_, "%lld-%u", static_cast<long long>(seconds), counter & 0xFFu);
        const std::string path = FilePath(environment_.array ? environment_.array->ReadFromIndex() : 0);
        // Only the read-from member is checked. With no array or no name the path is empty and the
        // first name is taken.
        if (path.empty() || access(path.c_str(), F_OK) != 0) return;
    }
}

bool Layout::AddPlacement(StoredJob* job, int32_t x, int32_t y, uint32_t repeatWidth, uint32_t length, uint32_t step,
                          uint32_t drop) {
    if (!job || placements_.size() >= kMaxPlacements) return false;
    LayoutPlacement placement;
    // A job name longer than the field is cut to fit.
    std::snprintf(placement.name, sizeof placement.name, "%s", job->Name());
    placement.imageWidth = job->Header().width;
    placement.imageLines = job->Header().lines;
    placement.x = x;
    placement.y = y;
    placement.repeatWidth = repeatWidth;
    placement.length = length;
    placement.step = step;
    placement.drop = drop;
    placements_.push_back(placement);
    // Padding with null pointers keeps placedJobs_[i] paired with placements_[i] after a render
    // cleared the list or a Read loaded placements with no jobs.
    placedJobs_.resize(placements_.size() - 1);
    placedJobs_.push_back(job);
    return true;
}

void Layout::ComputeExtents() {
    outputWidth_ = outputLines_ = outputBytesPerLine_ = 0;
    originX_ = originY_ = 0;
    widthMm_ = lengthMm_ = 0;
    if (placements_.empty()) return;
    int64_t left = 0;
    // Left and top start at 0, so the output always includes placement point (0, 0) and the origin
    // is never positive. For placements at x = -100 covering 300 and at x = 50 covering 100, left
    // is -100, right is 200, the width is 300 and originX_ is -100.
    int64_t top = 0;
    int64_t right = INT64_MIN;
    int64_t bottom = INT64_MIN;
    for (const LayoutPlacement& p : placements_) {
        left = std::min<int64_t>(left, p.x);
        top = std::min<int64_t>(top, p.y);
        right = std::max<int64_t>(right, int64_t{p.x} + p.CoveredWidth());
        bottom = std::max<int64_t>(bottom, int64_t{p.y} + p.CoveredLines());
    }
    originX_ = left;
    originY_ = top;
    outputWidth_ = static_cast<uint32_t>(std::clamp<int64_t>(right - left, 0, UINT32_MAX));
    outputLines_ = static_cast<uint32_t>(std::clamp<int64_t>(bottom - top, 0, UINT32_MAX));
    // At 2 bits per pixel there are 4 pixels per byte, so a width of 1001 takes 251 bytes per
    // line.
    const uint32_t pixelsPerByte = 8 / static_cast<uint32_t>(printMode.BitsPerPixel());
    outputBytesPerLine_ = static_cast<uint32_t>((uint64_t{outputWidth_} + pixelsPerByte - 1) / pixelsPerByte);
    // Pixels per inch become millimetres: 7200 pixels at 720 dpi are 254 mm. A zero dpi gives 0
    // rather than a division by zero.
    widthMm_ = printMode.xDpi ? static_cast<float>(outputWidth_ * 25.4 / printMode.xDpi) : 0.0f;
    lengthMm_ = printMode.yDpi ? static_cast<float>(outputLines_ * 25.4 / printMode.yDpi) : 0.0f;
}

void Layout::RenderThumbnail() {
    ComputeExtents();
    plat::Bitmap bitmap(kThumbnailSide, kThumbnailSide, 0);
    const double width = outputWidth_;
    const double lines = outputLines_;
    const bool longLayout = lengthMm_ > kLongLayoutMm;
    // The scale is output pixels per thumbnail pixel. A 2000 by 500 layout gets scale 20 and is
    // drawn 100 by 25 at offsets 0 and 37.5. A long layout is scaled to its width, so its length
    // runs past the square and the negative vertical offset centres it.
    double scale = longLayout ? width / kThumbnailSide : std::max(width, lines) / kThumbnailSide;
    // This covers a long layout of zero width; when width and lines are both 0, nothing is drawn
    // and the thumbnail stays black.
    if (scale <= 0) scale = std::max(width, lines) / kThumbnailSide;
    if (scale > 0) {
        const double offsetX = (kThumbnailSide - width / scale) / 2;
        const double offsetY = (kThumbnailSide - lines / scale) / 2;
        for (size_t i = 0; i < placements_.size(); ++i) {
            const StoredJob* job = i < placedJobs_.size() ? placedJobs_[i] : nullptr;
            if (job) DrawPlacement(bitmap, placements_[i], job->Thumbnail(), scale, offsetX, offsetY);
        }
    }
    if (longLayout && environment_.shadingIcon) {
        const plat::BitmapPtr icon = environment_.shadingIcon();
        if (icon && !icon->Empty()) {
            // The icon is blended: it shades what lies under it.
            plat::Bitmap strip(kThumbnailSide, 20, 0);
            // The strip covers thumbnail rows 80 to 99.
            BlitScaled(strip, strip.Bounds(), 0, 0, kThumbnailSide, 20, *icon);
            for (int y = 0; y < 20; ++y) {
                plat::Pixel* row = bitmap.Row(80 + y);
                for (int x = 0; x < kThumbnailSide; ++x) {
                    const plat::Pixel over = strip.At(x, y);
                    const unsigned keep = 255 - plat::AlphaOf(over);
                    plat::Pixel out = 0;
                    for (int shift = 0; shift < 32; shift += 8) {
                        const unsigned under = (row[x] >> shift) & 0xFF;
                        const unsigned top = (over >> shift) & 0xFF;
                        // Each of the four bytes is the icon's value plus what lies under it,
                        // weighted by the icon's transparency and rounded. With alpha 128, under
                        // 200 and icon 64: keep is 127, 200 * 127 + 127 = 25527, divided by 255
                        // gives 100, so the result is 164.
                        out |= std::min(255u, top + (under * keep + 127) / 255) << shift;
                    }
                    row[x] = out;
                }
            }
        }
    }
    thumbnail_ = std::move(bitmap);
    // The jobs stay with their owner.
    placedJobs_.clear();
}

void Layout::DrawPlacement(plat::Bitmap& target, const LayoutPlacement& placement, const plat::Bitmap& preview,
                           double scale, double offsetX, double offsetY) const {
    if (preview.Empty() || placement.imageWidth == 0 || placement.imageLines == 0) return;
    // The cell is the placement's covered rectangle in thumbnail pixels, measured from the
    // output's origin.
    const double cellX = offsetX + (placement.x - originX_) / scale;
    const double cellY = offsetY + (placement.y - originY_) / scale;
    const double cellRight = cellX + placement.CoveredWidth() / scale;
    const double cellBottom = cellY + placement.CoveredLines() / scale;
    // Clamping keeps llround inside the int64 range when a huge covered size is divided by a small
    // scale.
    auto toPixel = [](double v) { return static_cast<int64_t>(std::llround(std::clamp(v, -1e15, 1e15))); };
    const int64_t clipLeft = std::max<int64_t>(toPixel(cellX), 0);
    const int64_t clipTop = std::max<int64_t>(toPixel(cellY), 0);
    const int64_t clipRight = std::min<int64_t>(toPixel(cellRight), kThumbnailSide);
    const int64_t clipBottom = std::min<int64_t>(toPixel(cellBottom), kThumbnailSide);
    if (clipLeft >= clipRight || clipTop >= clipBottom) return;
    const plat::Rect clip = plat::Rect::FromEdges(static_cast<int>(clipLeft), static_cast<int>(clipTop),
                                                  static_cast<int>(clipRight), static_cast<int>(clipBottom));

    const double w = placement.imageWidth / scale;
    const double h = placement.imageLines / scale;
    const int64_t copyWidth = std::max<int64_t>(1, toPixel(w));
    const int64_t copyHeight = std::max<int64_t>(1, toPixel(h));
    // One copy more than whole images fit: with repeatWidth 1000 and imageWidth 300 there are 4
    // columns, and the fourth is cut by the clip at the cell's edge.
    const int64_t columns = placement.repeatWidth ? int64_t{placement.repeatWidth / placement.imageWidth} + 1 : 1;
    const int64_t rows = placement.length ? int64_t{placement.length / placement.imageLines} + 1 : 1;
    const int64_t drop = toPixel(placement.drop / scale);
    const int64_t step = toPixel(placement.step / scale);
    // (k * shift) mod size without overflow.
    auto shifted = [](int64_t k, int64_t shift, int64_t size) {
        // The 128-bit product cannot overflow. Each column moves down by (column * drop) mod copy
        // height: with height 10 and drop 4, column 3 moves 12 mod 10 = 2.
        return static_cast<int64_t>(static_cast<__int128>(k % size) * (shift % size) % size);
    };

    // Only the copies that can reach the visible part of the cell, and of copies narrower
    // than a pixel only about one per pixel.
    const int64_t firstColumn = std::max<int64_t>(0, toPixel(std::floor((clip.x - cellX) / w)) - 1);
    // The extra column on each side catches copies pushed in by step or drop.
    const int64_t lastColumn = std::min<int64_t>(columns - 1, toPixel(std::ceil((clip.Right() - cellX) / w)) + 1);
    const int64_t firstRow = std::max<int64_t>(0, toPixel(std::floor((clip.y - cellY) / h)) - 1);
    const int64_t lastRow = std::min<int64_t>(rows - 1, toPixel(std::ceil((clip.Bottom() - cellY) / h)) + 1);
    const int64_t columnStride = w < 1 ? std::max<int64_t>(1, toPixel(std::floor(1 / w))) : 1;
    const int64_t rowStride = h < 1 ? std::max<int64_t>(1, toPixel(std::floor(1 / h))) : 1;
    for (int64_t c = firstColumn; c <= lastColumn; c += columnStride) {
        const int64_t down = shifted(c, drop, copyHeight);
        for (int64_t r = firstRow; r <= lastRow; r += rowStride) {
            const int64_t across = shifted(r, step, copyWidth);
            // Rows move across by step in the same way that columns move down by drop.
            const int64_t x = toPixel(cellX + c * w) + across;
            const int64_t y = toPixel(cellY + r * h) + down;
            BlitScaled(target, clip, x, y, copyWidth, copyHeight, preview);
            // A copy pushed in from the cell's left or top edge leaves a gap there: the part
            // pushed past the other side wraps in.
            if (across) BlitScaled(target, clip, x - copyWidth, y, copyWidth, copyHeight, preview);
            if (down) BlitScaled(target, clip, x, y - copyHeight, copyWidth, copyHeight, preview);
            if (across && down) BlitScaled(target, clip, x - copyWidth, y - copyHeight, copyWidth, copyHeight, preview);
        }
    }
}

std::string Layout::FilePath(int member) const {
    // An empty path, meaning no array or no name, makes every reader and writer skip this member.
    if (!environment_.array || !name_[0]) return {};
    return environment_.array->MemberPath(member, "layout", std::string(name_) + ".layout");
}

std::vector<int> Layout::CopyMembers() const {
    std::vector<int> members;
    const DiskArray* array = environment_.array;
    if (!array) return members;
    const int missing = array->MissingIndex();
    auto add = [&](int member) {
        if (member < 0 || member == missing || array->MemberFolder(member).empty()) return;
        if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(member);
    };
    // The read-from member comes first, so Read prefers its copy. Missing members, members without
    // a folder and duplicates are left out: with read-from 1 and parity, the list is 1 then 0.
    add(array->ReadFromIndex());
    add(0);
    if (array->HasParity()) add(1);
    return members;
}

bool Layout::WriteCopy(int member, const std::vector<uint8_t>& bytes) {
    const std::string path = FilePath(member);
    const bool ok = plat::WriteFileDurably(path, bytes.data(), bytes.size());
    if (!ok)
        zkf::TheLog().Write(JovarexLogSource(), "Layout %s: cannot write %s (%s)", name_, path.c_str(),
                            std::strerror(errno));
    return ok;
}

bool Layout::Write() {
    // An invalid name writes nothing and returns false.
    if (!StoredJob::IsValidName(name_)) return false;
    std::vector<uint8_t> bytes(kHeaderBytes + placements_.size() * kPlacementBytes);
    auto header = std::make_unique<LayoutFileHeader>();
    std::memcpy(header->name, name_, sizeof header->name);
    CopyText(header->title, title, sizeof header->title);
    CopyText(header->text, text, sizeof header->text);
    // A thumbnail of any other size leaves the header's thumbnail as make_unique left it.
    if (thumbnail_.Width() == kThumbnailSide && thumbnail_.Height() == kThumbnailSide)
        std::memcpy(header->thumbnail, thumbnail_.Bytes(), sizeof header->thumbnail);
    header->printMode = printMode;
    header->copies = copies;
    header->placementCount = static_cast<uint32_t>(placements_.size());
    std::memcpy(bytes.data(), header.get(), kHeaderBytes);
    if (!placements_.empty())
        std::memcpy(bytes.data() + kHeaderBytes, placements_.data(), placements_.size() * kPlacementBytes);

    const std::vector<int> members = CopyMembers();
    bool ok = !members.empty();
    // The failure is ANDed in after the call, so every member is still written after one fails.
    // With no members, ok stays false.
    for (int member : members) ok = WriteCopy(member, bytes) && ok;
    // The time is set even when a copy failed.
    fileTime_ = Now();
    return ok;
}

bool Layout::WriteNew() {
    if (Write()) return true;
    for (int member : CopyMembers()) {
        const std::string path = FilePath(member);
        if (path.empty()) continue;
        // The folder is synced only after a file was actually removed, so the removal lasts
        // through a power cut. Any leftover ".tmp" file beside it goes too.
        if (unlink(path.c_str()) == 0) plat::SyncFolder(plat::FolderOf(path));
        unlink((path + ".tmp").c_str());
    }
    return false;
}

bool Layout::ReadCopy(int member) {
    const std::string path = FilePath(member);
    const int fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    auto header = std::make_unique<LayoutFileHeader>();
    bool ok = fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) >= kHeaderBytes &&
              plat::ReadAll(fd, header.get(), kHeaderBytes);
    // The count comes from the file: it must fit the file and the composer's list.
    const uint64_t room = ok ? (static_cast<uint64_t>(st.st_size) - kHeaderBytes) / kPlacementBytes : 0;
    // The count must fit what the file holds after the header: a file 250 bytes past the header,
    // with 100-byte placements, has room for 2.
    ok = ok && header->placementCount <= kMaxPlacements && header->placementCount <= room;
    std::vector<LayoutPlacement> placements(ok ? header->placementCount : 0);
    ok = ok && (placements.empty() || plat::ReadAll(fd, placements.data(), placements.size() * kPlacementBytes));
    close(fd);
    // No field is set before every check and read has passed, so a copy that fails leaves the
    // layout as Read's Clear left it, and Read tries the next member.
    if (!ok) {
        zkf::TheLog().Write(JovarexLogSource(), "Layout %s: cannot read %s", name_, path.c_str());
        return false;
    }
    CopyText(title, header->title, sizeof title);
    CopyText(text, header->text, sizeof text);
    printMode = header->printMode;
    copies = header->copies;
    std::memcpy(thumbnail_.Bytes(), header->thumbnail, sizeof header->thumbnail);
    placements_ = std::move(placements);
    // Placement names from the file are forced to end within their field.
    for (LayoutPlacement& placement : placements_) placement.name[LayoutPlacement::kNameSize - 1] = 0;
    // The file time is the modification time of the copy that was read.
    fileTime_ = st.st_mtime;
    return true;
}

bool Layout::Read(const char* name) {
    Clear();
    if (!name || !StoredJob::IsValidName(name)) return false;
    std::snprintf(name_, sizeof name_, "%s", name);
    // The first copy that reads whole wins, and placedJobs_ stays empty: the thumbnail comes from
    // the file, not from a new render.
    for (int member : CopyMembers()) {
        if (ReadCopy(member)) {
            ComputeExtents();
            return true;
        }
    }
    return false;
}

bool Layout::ImagesPresent() const {
    // With no array every layout counts as missing its images; with no placements it counts as
    // complete.
    if (!environment_.array) return false;
    for (const LayoutPlacement& placement : placements_) {
        const std::string name(placement.Name());
        if (!StoredJob::CheckJobFiles(*environment_.array, name.c_str(), nullptr)) return false;
    }
    return true;
}

void Layout::ReleaseJobs() {
    // jobs_ owns its jobs, so clearing it destroys them; placedJobs_ only borrows.
    jobs_.clear();
    placedJobs_.clear();
    placements_.clear();
}

bool Layout::DeleteLayoutFiles(const DiskArray& array, const char* name) {
    // There is nothing to delete for an invalid name, so this counts as success; the function
    // returns true on every path.
    if (!StoredJob::IsValidName(name)) return true;
    const std::string file = std::string(name) + ".layout";
    // Every configured member is tried, not just the copy members, so a copy left on any other
    // member goes too.
    for (int member = 0; member < std::min(array.ConfiguredDisks(), DiskArray::kMaxDisks); ++member) {
        const std::string path = array.MemberPath(member, "layout", file);
        if (path.empty()) continue;
        // For good before the caller drops the record: a layout file that no table lists is
        // filed again at the next start.
        if (unlink(path.c_str()) == 0) plat::SyncFolder(plat::FolderOf(path));
        unlink((path + ".tmp").c_str());
    }
    return true;
}

}  // namespace jx
