/*
 * Keeps the composed layout's image list in step with the panel, the view and the undo history. An
 * add passes CanAdd, opens the stored job, sizes it by the current scale with ApplySizes, places
 * it (at given printer pixels, at the RIP position, or at a free place) and goes through Insert,
 * which refreshes the title and the view and lets a first image set the print mode and copies.
 * EditorBuildLayout walks the list back to printer pixels for the queue or the archive, using each
 * image's kept millimetre position while it has not been moved. Loading, clearing, drops and
 * auto-arrange bracket their edits in BeginGroup/EndGroup so each is one undo step, with print
 * settings pushed before and after where images change them.
 */
#include "operator/model/LayoutComposer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "framework/core/util/Utf8Text.h"
#include "operator/model/LayoutUnits.h"

namespace jx {

namespace {

// Both RIP offsets equal to this mean the job carries no position from the RIP, so
// AddFromPrinterValues searches for a free place instead.
constexpr uint32_t kNoRipPosition = 0xFFFFFFFFu;
// LayoutTitle stops appending names once the joined text has reached this length; the name that
// crosses it is still added whole, and the cut to the panel parameter's capacity comes afterwards.
constexpr size_t kJoinedTitleLength = 79;
// Copies from a job header, a stored layout or the panel are clamped to 1..kMaxCopies, the same
// limit JobList declares.
constexpr int32_t kMaxCopies = 5000;
// Nesting gaps from the panel are clamped to 0..kMaxSpacing before Space divides them by the
// scale.
constexpr int32_t kMaxSpacing = 3200;

// Returns an owned string of zkf::CutUtf8's result, so callers can keep it after the viewed text
// is gone.
std::string Cut(std::string_view text, size_t capacity) {
    return std::string(zkf::CutUtf8(text, capacity));
}

// Fixed-size header fields need not end in a NUL: strnlen stops at the field size, so a full field
// yields all size bytes and nothing past it.
std::string FixedText(const char* text, size_t size) {
    return std::string(text, strnlen(text, size));
}

// The image's physical width, its pixel width at its own horizontal DPI in millimetres; ApplySizes
// turns it into view pixels.
double ImageWidthMm(const StoredJob& job) {
    return PrinterPixelsToMm(job.Header().width, job.Header().xDpi);
}

double ImageLengthMm(const StoredJob& job) {
    return PrinterPixelsToMm(job.Header().lines, job.Header().yDpi);
}

// Clamps in 64 bits so a value outside the int32 range still lands in range; for example 0 becomes
// 1 and 9000 becomes 5000.
int32_t ClampCopies(int64_t copies) {
    return static_cast<int32_t>(std::clamp<int64_t>(copies, 1, kMaxCopies));
}

}  // namespace

// Reserving the maximum means insertions up to kMaxImages do not reallocate the vector.
LayoutComposer::LayoutComposer(ComposerPanel& panel, ComposerView& view, UndoManager& undo, ComposerStore store)
    : panel_(panel), view_(view), undo_(undo), store_(std::move(store)) {
    state_.images.reserve(LayoutEditorState::kMaxImages);
}

// The rulers take kRulerSize off the left and top; for example left 0 and right 840 give viewLeft
// 40 and viewWidth 800. The name and ruler mark are reset, while the images are left as they are.
void LayoutComposer::SetupLayoutView(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    state_.viewLeft = left + kRulerSize;
    state_.viewTop = top + kRulerSize;
    state_.viewWidth = right - left - kRulerSize;
    state_.viewHeight = bottom - top - kRulerSize;
    ComputeScale();
    state_.LayoutName.clear();
    state_.selectedMark = LayoutEditorState::kNoMark;
}

// The scale is media millimetres per view pixel: a 1600 mm media over an 800-pixel view gives 2.0.
void LayoutComposer::ComputeScale() {
    const int32_t media = panel_.MediaWidth();
    // Without a media width (or a view) there is no scale: adds are refused until there is one.
    state_.scale = media > 0 && state_.viewWidth > 0 ? static_cast<double>(media) / state_.viewWidth : 0.0;
}

// Checks in order: a full list, a missing scale, then an index past the end (inserting at Count is
// allowed) or no way to open jobs.
LayoutComposer::AddResult LayoutComposer::CanAdd(uint32_t index) const {
    if (state_.Count() >= LayoutEditorState::kMaxImages) return AddResult::kFull;
    if (state_.scale <= 0 || panel_.MediaWidth() <= 0) return AddResult::kNoMediaWidth;
    if (index > state_.Count() || !store_.openJob) return AddResult::kUnavailable;
    return AddResult::kAdded;
}

// Shows a notice only for the two reasons the operator can act on, and returns true for any result
// but kAdded.
bool LayoutComposer::Refused(AddResult result) {
    if (result == AddResult::kFull) panel_.ShowNotice(kLayoutFull);
    if (result == AddResult::kNoMediaWidth) panel_.ShowNotice(kMediaWidthNotSet);
    return result != AddResult::kAdded;
}

bool LayoutComposer::EditorAddImage(uint32_t index, const std::string& name, uint32_t repeatWidthPx,
                                    uint32_t repeatLengthPx, uint32_t stepX, uint32_t stepY, int32_t xPx, int32_t yPx) {
    return !Refused(AddFromPrinterValues(index, name, repeatWidthPx, repeatLengthPx, stepX, stepY, xPx, yPx));
}

// The job is opened only after CanAdd passes, and a job that cannot be opened returns kUnavailable
// with the list untouched. Repeats of 0 leave the entry's repeat fields untouched; non-zero ones
// become whole millimetres at the job's DPI.
LayoutComposer::AddResult LayoutComposer::AddFromPrinterValues(uint32_t index, const std::string& name,
                                                               uint32_t repeatWidthPx, uint32_t repeatLengthPx,
                                                               uint32_t stepX, uint32_t stepY, int32_t xPx,
                                                               int32_t yPx) {
    const AddResult allowed = CanAdd(index);
    if (allowed != AddResult::kAdded) return allowed;
    std::unique_ptr<StoredJob> job = store_.openJob(name);
    if (!job) return AddResult::kUnavailable;
    const JobHeader& header = job->Header();

    LayoutImage entry;
    if (repeatWidthPx) entry.repeatWidth = PrinterPixelsToWholeMm(repeatWidthPx, header.xDpi);
    if (repeatLengthPx) entry.repeatLength = PrinterPixelsToWholeMm(repeatLengthPx, header.yDpi);
    entry.stepX = stepX;
    entry.stepY = stepY;
    entry.job = std::move(job);
    // Sizes must be set before the free-place search, which looks for room of viewWidth by
    // viewHeight.
    ApplySizes(entry);

    // An explicit position wins; otherwise the RIP position is used when it has one, else a free
    // place.
    if (xPx != 0 || yPx != 0) {
        PlaceAtPrinterPixels(entry, xPx, yPx);
    } else if (header.ripO1 == kNoRipPosition && header.ripO2 == kNoRipPosition) {
        // Searched before the insertion, so the search sees every image already placed.
        const PlacementPoint free = FindFreePlacement(entry.viewWidth, entry.viewHeight);
        entry.x = SaturateToInt32(free.x);
        entry.y = SaturateToInt32(free.y);
    } else {
        PlaceAtPrinterPixels(entry, header.ripO1, header.ripO2);
    }
    Insert(index, std::move(entry));
    return AddResult::kAdded;
}

// Unlike an add, the kept position is used even when it is (0, 0), removeMark is reset to 0, and a
// refusal shows no notice.
bool LayoutComposer::RestoreImage(uint32_t index, const std::string& name, const LayoutImage& values) {
    // Quiet: the undo history reports a step that fails.
    if (CanAdd(index) != AddResult::kAdded) return false;
    std::unique_ptr<StoredJob> job = store_.openJob(name);
    if (!job) return false;
    LayoutImage entry = values.Snapshot();
    entry.removeMark = 0;
    entry.job = std::move(job);
    ApplySizes(entry);
    Insert(index, std::move(entry));
    return true;
}

// Keeps the exact millimetre position beside the view pixels, so PrinterPosition can give back the
// same printer position while the image has not been moved.
void LayoutComposer::PlaceAtPrinterPixels(LayoutImage& image, int64_t xPx, int64_t yPx) const {
    const JobHeader& header = image.job->Header();
    image.placedXMm = PrinterPixelsToMm(double(xPx), header.xDpi);
    image.placedYMm = PrinterPixelsToMm(double(yPx), header.yDpi);
    image.x = PrinterPixelsToView(xPx, header.xDpi, state_.scale);
    image.y = PrinterPixelsToView(yPx, header.yDpi, state_.scale);
}

// A repeat width above the media width, or an image wider than the view, is cut to the media width
// (a negative media width counts as 0). The drawn size is the repeat when set, else the image's
// own view size.
void LayoutComposer::ApplySizes(LayoutImage& image) const {
    const int32_t media = std::max(panel_.MediaWidth(), 0);
    image.viewWidth = MmToView(ImageWidthMm(*image.job), state_.scale);
    if (image.repeatWidth > static_cast<uint32_t>(media) || image.viewWidth > state_.viewWidth)
        image.repeatWidth = static_cast<uint32_t>(media);
    image.viewHeight = MmToView(ImageLengthMm(*image.job), state_.scale);
    image.drawnWidth = image.repeatWidth ? MmToView(image.repeatWidth, state_.scale) : image.viewWidth;
    image.drawnHeight = image.repeatLength ? MmToView(image.repeatLength, state_.scale) : image.viewHeight;
}

// The reference is taken before the move: moving the unique_ptr into the vector leaves the
// StoredJob it points to where it is, so job stays valid. CanAdd has already kept index within
// 0..Count.
void LayoutComposer::Insert(uint32_t index, LayoutImage entry) {
    const StoredJob& job = *entry.job;
    state_.images.insert(state_.images.begin() + index, std::move(entry));
    // Only the first image sets the print mode and copies; later ones leave the operator's
    // settings.
    if (state_.Count() == 1) TakeFirstImage(job);
    LayoutTitle();
    view_.DrawLayoutView();
    char line[64];
    // %.20s keeps the job name to 20 bytes, so the line fits the 64-byte buffer.
    std::snprintf(line, sizeof line, "Layout add new image (%.20s)", job.Name());
    panel_.Log(line);
}

// The mode id and level mask go to the panel first, then its choices are refreshed from this job,
// and the header's copies are clamped before display.
void LayoutComposer::TakeFirstImage(const StoredJob& job) {
    const PrintModeRecord& mode = job.PrintMode();
    // Byte 2 of the record (the name's second byte) marks the mode's lower-case twin.
    const uint8_t id = mode.name[1] == 's' ? static_cast<uint8_t>(std::tolower(mode.id)) : mode.id;
    panel_.SetPrintModeIdentity(id, mode.levelMask);
    panel_.RefreshPrintModeChoices(&job, nullptr);
    panel_.SetCopies(ClampCopies(job.Header().copies));
    panel_.RedrawWidget(ComposerPanel::kCopiesWidget);
}

// selectedMark is index + 1, so it is cleared once it points past the shortened list; for example,
// with 3 images and mark 3, removing one leaves Count 2 and clears it. Emptying the list also
// resets the scroll and the print mode.
bool LayoutComposer::EditorRemoveImage(uint32_t index) {
    if (index >= state_.Count()) return false;
    state_.images.erase(state_.images.begin() + index);
    if (state_.selectedMark != LayoutEditorState::kNoMark && state_.selectedMark > state_.Count())
        state_.selectedMark = LayoutEditorState::kNoMark;
    if (state_.images.empty()) {
        state_.scrollOffset = 0;
        panel_.SetPrintModeIdentity(0, 0);
        panel_.RefreshPrintModeChoices(nullptr, nullptr);
    }
    LayoutTitle();
    return true;
}

// Only the placement fields trade places; the job and its view size stay with the entry.
bool LayoutComposer::ExchangeImageProperties(uint32_t index, LayoutImage& other) {
    if (index >= state_.Count()) return false;
    LayoutImage& image = state_.images[index];
    std::swap(image.x, other.x);
    std::swap(image.y, other.y);
    std::swap(image.repeatWidth, other.repeatWidth);
    std::swap(image.repeatLength, other.repeatLength);
    std::swap(image.drawnWidth, other.drawnWidth);
    std::swap(image.drawnHeight, other.drawnHeight);
    std::swap(image.stepX, other.stepX);
    std::swap(image.stepY, other.stepY);
    std::swap(image.placedXMm, other.placedXMm);
    std::swap(image.placedYMm, other.placedYMm);
    // The scale may have changed since the values were kept.
    image.drawnWidth = image.repeatWidth ? MmToView(image.repeatWidth, state_.scale) : image.viewWidth;
    image.drawnHeight = image.repeatLength ? MmToView(image.repeatLength, state_.scale) : image.viewHeight;
    return true;
}

std::string LayoutComposer::JobTitle(const LayoutImage& image) const {
    return FixedText(image.job->Header().title, JobHeader::kTitleSize);
}

// A typed name wins; otherwise job titles are joined with '+', as in "A+B+C", until the text
// reaches kJoinedTitleLength.
void LayoutComposer::LayoutTitle() {
    std::string text = state_.LayoutName;
    if (text.empty()) {
        for (const LayoutImage& image : state_.images) {
            if (text.size() >= kJoinedTitleLength) break;
            if (!text.empty()) text += '+';
            text += JobTitle(image);
        }
    }
    panel_.SetLayoutNameParameter(Cut(text, ComposerPanel::kLayoutNameParameterCapacity));
    if (state_.Count() >= 2)
        panel_.SetLayoutNameCaption("<Layout> (" + std::to_string(state_.Count()) + " <images>)");
    else
        panel_.SetLayoutNameCaption("<Layout>");
    panel_.RedrawWidget(ComposerPanel::kLayoutNameWidget);
}

// Removes from the end, recording each image with its index before it goes, so no recorded index
// shifts under a later removal.
void LayoutComposer::RemoveAllRecorded() {
    while (!state_.images.empty()) {
        const uint32_t last = state_.Count() - 1;
        const LayoutImage& image = state_.images[last];
        undo_.Push(std::make_unique<UndoAction_RemoveImage>(last, image.job->Name(), image));
        EditorRemoveImage(last);
    }
}

// The old list is replaced even when Init returns false; result then stays false whatever the
// placements do.
bool LayoutComposer::EditorLoadLayout(const std::string& name) {
    if (!store_.layouts) return false;
    Layout layout(*store_.layouts);
    bool result = layout.Init(name.c_str());

    undo_.BeginGroup();
    undo_.Push(UndoAction_PrintSettings::Before(panel_.CurrentPrintSettings()));
    undo_.Push(std::make_unique<UndoAction_SetLayoutName>(state_.LayoutName));
    const std::string title = FixedText(layout.title, sizeof layout.title);
    state_.LayoutName = Cut(title, LayoutEditorState::kNameCapacity);
    panel_.SetLayoutNameParameter(Cut(title, ComposerPanel::kLayoutNameParameterCapacity));
    panel_.RedrawWidget(ComposerPanel::kLayoutNameWidget);

    RemoveAllRecorded();
    for (const LayoutPlacement& p : layout.Placements()) {
        const std::string job(p.Name());
        // Each placed image is recorded with the same printer values it was added from, not the
        // converted ones.
        if (AddFromPrinterValues(state_.Count(), job, p.repeatWidth, p.length, p.step, p.drop, p.x, p.y) ==
            AddResult::kAdded)
            undo_.Push(std::make_unique<UndoAction_AddImage>(job, p.repeatWidth, p.length, p.step, p.drop, p.x, p.y));
        else
            result = false;
    }
    // After the images: the first one brings its job's copies and direction, and the layout's
    // own are the ones it was queued with. Recorded in the step, so a redo ends on them too.
    panel_.SetCopies(ClampCopies(layout.copies));
    panel_.RedrawWidget(ComposerPanel::kCopiesWidget);
    panel_.RefreshPrintModeChoices(nullptr, &layout);
    undo_.Push(UndoAction_PrintSettings::After(panel_.CurrentPrintSettings()));
    undo_.EndGroup();
    return result;
}

// Refusals in order: an empty list or no layout environment (quietly), no scale, then no chosen
// mode or a zero DPI.
std::unique_ptr<Layout> LayoutComposer::EditorBuildLayout() {
    if (state_.images.empty() || !store_.layouts) return nullptr;
    // Without a scale every position would come out as the origin: the images would print on
    // top of each other while the view shows them apart.
    if (state_.scale <= 0 || panel_.MediaWidth() <= 0) {
        panel_.ShowNotice(kMediaWidthNotSet);
        return nullptr;
    }
    const std::optional<PrintModeRecord> mode = panel_.ChosenPrintMode();
    if (!mode || mode->xDpi == 0 || mode->yDpi == 0) {
        panel_.ShowNotice(kInvalidPrintMode);
        return nullptr;
    }
    auto layout = std::make_unique<Layout>(*store_.layouts);
    layout->Init(nullptr);
    // Title and text are cut one byte short of each field, so the copy never fills the field
    // completely.
    const std::string title = Cut(panel_.LayoutNameParameter(), sizeof layout->title - 1);
    std::memcpy(layout->title, title.data(), title.size());
    const JobHeader& first = state_.images.front().job->Header();
    const std::string text = Cut(FixedText(first.text, sizeof first.text), sizeof layout->text - 1);
    std::memcpy(layout->text, text.data(), text.size());
    // A copy of the printer's record: the direction is the layout's own.
    layout->printMode = *mode;
    layout->printMode.direction = panel_.Direction();
    layout->copies = static_cast<int16_t>(ClampCopies(panel_.Copies()));

    for (const LayoutImage& image : state_.images) {
        const JobHeader& header = image.job->Header();
        // A repeat of 0 falls back to the header's ripT value, converted as whole millimetres like
        // the repeats.
        const uint32_t widthMm = image.repeatWidth ? image.repeatWidth : header.ripT[0];
        const uint32_t lengthMm = image.repeatLength ? image.repeatLength : header.ripT[1];
        // Positions convert at the chosen mode's DPI, not the job's own, so a job placed at 300
        // DPI and printed at 600 gets twice the printer pixels for the same millimetres.
        layout->AddPlacement(image.job.get(), PrinterPosition(image.x, image.placedXMm, mode->xDpi),
                             PrinterPosition(image.y, image.placedYMm, mode->yDpi),
                             WholeMmToPrinterPixels(widthMm, mode->xDpi), WholeMmToPrinterPixels(lengthMm, mode->yDpi),
                             image.stepX, image.stepY);
    }
    // Extents and thumbnail are computed from the placements the loop just added.
    layout->ComputeExtents();
    layout->RenderThumbnail();
    if (!layout->WriteNew()) {
        panel_.Log(std::string("Layout not written (") + layout->Name() + ")");
        panel_.ShowNotice(kLayoutNotWritten);
        return nullptr;
    }
    return layout;
}

int32_t LayoutComposer::PrinterPosition(int32_t view, std::optional<double> placedMm, uint32_t resolution) const {
    // A view pixel spans dozens of printer pixels: an image not moved since it was placed
    // keeps the place it was given.
    if (placedMm && MmToView(*placedMm, state_.scale) == view)
        return SaturateToInt32(std::round(*placedMm * resolution / kMmPerInch));
    // Otherwise the view pixel is scaled back; for example view 100 at 2.0 mm per pixel is 200 mm,
    // about 4724 pixels at 600 DPI.
    return ViewToPrinterPixels(view, state_.scale, resolution);
}

// The layout is built and written first, then added; the unique_ptr frees it on return, while the
// composed list stays.
bool LayoutComposer::AddLayoutToJobQueue(uint8_t state) {
    if (state_.images.empty() || !store_.jobQueue) return false;
    const std::unique_ptr<Layout> layout = EditorBuildLayout();
    if (!layout) return false;
    store_.jobQueue->AddLayout(*layout, state, true);
    view_.RedrawJobList();
    // Any state other than 1 is logged as Pause.
    panel_.Log(std::string("Add new layout to OutQ (") + (state == 1 ? "Play" : "Pause") + ")");
    return true;
}

bool LayoutComposer::ArchiveCurrentLayout() {
    if (state_.images.empty() || !store_.archive) return false;
    const std::unique_ptr<Layout> layout = EditorBuildLayout();
    if (!layout) return false;
    store_.archive->AddLayout(*layout, 0, true);
    return true;
}

void LayoutComposer::ClearLayout() {
    undo_.BeginGroup();
    // The images an undo puts back would otherwise leave the first one's copies and direction.
    undo_.Push(UndoAction_PrintSettings::Before(panel_.CurrentPrintSettings()));
    RemoveAllRecorded();
    // The name is recorded after the images, inside the same group.
    undo_.Push(std::make_unique<UndoAction_SetLayoutName>(state_.LayoutName));
    state_.LayoutName.clear();
    panel_.SetLayoutNameParameter("");
    panel_.RedrawWidget(ComposerPanel::kLayoutNameWidget);
    undo_.EndGroup();
    view_.DrawLayoutView();
    view_.RedrawSourceList();
}

// Settings are kept only when the drop starts on an empty layout, since only its first image
// changes them.
void LayoutComposer::BeginDrop() {
    undo_.BeginGroup();
    dropSettings_.reset();
    if (state_.images.empty()) dropSettings_ = panel_.CurrentPrintSettings();
}

bool LayoutComposer::DropImage(const std::string& name) {
    // No repeats and position (0, 0): the image goes at the end of the list, at its RIP position
    // or a free place.
    if (!EditorAddImage(state_.Count(), name, 0, 0, 0, 0, 0, 0)) return false;
    // Below the add, so its undo runs after the image is gone.
    if (dropSettings_ && state_.Count() == 1) undo_.Push(UndoAction_PrintSettings::Before(*dropSettings_));
    undo_.Push(std::make_unique<UndoAction_AddImage>(name, 0, 0, 0, 0, 0, 0));
    return true;
}

// The after-settings are pushed only when a before was kept and at least one image landed.
void LayoutComposer::EndDrop() {
    if (dropSettings_ && !state_.images.empty())
        undo_.Push(UndoAction_PrintSettings::After(panel_.CurrentPrintSettings()));
    dropSettings_.reset();
    undo_.EndGroup();
}

// The old name is recorded before the new one is taken, cut to kNameCapacity bytes.
void LayoutComposer::LayoutNameEdited() {
    undo_.Push(std::make_unique<UndoAction_SetLayoutName>(state_.LayoutName));
    state_.LayoutName = Cut(panel_.LayoutNameParameter(), LayoutEditorState::kNameCapacity);
}

void LayoutComposer::RescaleLayoutImages() {
    // Without a scale the sizes stay as they are rather than collapse to 0.
    if (state_.scale <= 0) return;
    for (LayoutImage& image : state_.images) ApplySizes(image);
}

// Order matters: the sizes need the new scale, and the arrangement needs the new sizes.
void LayoutComposer::MediaWidthChanged() {
    ComputeScale();
    RescaleLayoutImages();
    AutoArrangeLayout();
}

// An unset scale falls back to 1.0 so nothing divides by zero. Repeats are millimetres and are
// divided by the scale; for example 300 mm at 2.0 mm per pixel occupies 150 view pixels.
PlacedRect LayoutComposer::OccupiedRect(const LayoutImage& image) const {
    const double scale = state_.scale > 0 ? state_.scale : 1.0;
    return {static_cast<double>(image.x), static_cast<double>(image.y),
            image.repeatWidth ? image.repeatWidth / scale : image.viewWidth,
            image.repeatLength ? image.repeatLength / scale : image.viewHeight};
}

// The width is the view's; the gaps are panel millimetres clamped to 0..kMaxSpacing and turned
// into view pixels.
PlacementSpace LayoutComposer::Space() const {
    const double scale = state_.scale > 0 ? state_.scale : 1.0;
    return {static_cast<double>(state_.viewWidth), std::clamp(panel_.NestingSpacingX(), 0, kMaxSpacing) / scale,
            std::clamp(panel_.NestingSpacingY(), 0, kMaxSpacing) / scale};
}

// Only images already in the list count, so an entry still being added is not among them.
PlacementPoint LayoutComposer::FindFreePlacement(double width, double height) const {
    std::vector<PlacedRect> placed;
    placed.reserve(state_.images.size());
    for (const LayoutImage& image : state_.images) placed.push_back(OccupiedRect(image));
    return jx::FindFreePlacement(placed, width, height, Space());
}

// Does nothing with no images or no scale, leaving the positions as they are.
void LayoutComposer::AutoArrangeLayout() {
    if (state_.images.empty() || state_.scale <= 0) return;
    undo_.BeginGroup();
    const PlacementSpace space = Space();
    // Each image is placed against the ones already placed again, without touching the count.
    std::vector<PlacedRect> placed;
    placed.reserve(state_.images.size());
    for (uint32_t i = 0; i < state_.Count(); ++i) {
        LayoutImage& image = state_.images[i];
        PlacedRect rect = OccupiedRect(image);
        const PlacementPoint at = jx::FindFreePlacement(placed, rect.width, rect.height, space);
        // Compared as stored: with gaps in millimetres the places found are fractional, and an
        // image already where the search puts it must not count as moved.
        const int32_t x = SaturateToInt32(at.x), y = SaturateToInt32(at.y);
        if (x != image.x || y != image.y) {
            undo_.Push(std::make_unique<UndoAction_ImageProperties>(i, image));
            image.x = x;
            image.y = y;
        }
        // The rectangle takes the stored integer position, so later images are placed against
        // where this one actually is.
        rect.x = image.x;
        rect.y = image.y;
        placed.push_back(rect);
    }
    undo_.EndGroup();
    view_.DrawLayoutView();
}

}  // namespace jx
