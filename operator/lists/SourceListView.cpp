/*
 * Binds the source list's model to the panel. The constructor wires the model's hooks to the
 * layout editor, the job list and the panel's areas. Most entry points first call Sync, which
 * matches the model's table to the view's shown table file. Redraw draws, under the panel's mutex,
 * the shown table's visible rows, the receiving queue below them, the scroll bar and, during a
 * drag, a cached image of the carried rows. The rectangle that image covered is kept in
 * dragShown_, so ClearCarried can repaint what lay under it. DrawItem lays out one row in any of
 * three view modes.
 */
#include "operator/lists/SourceListView.h"

#include <cstdio>

#include "engine/JXapp.h"
#include "engine/store/StoredJob.h"
#include "framework/core/util/TimeText.h"
#include "framework/ui/draw/Blur.h"
#include "operator/JXpanel.h"
#include "operator/lists/JobListView.h"
#include "operator/lists/ListDrawing.h"
#include "operator/model/DragStack.h"
#include "operator/model/ListTexts.h"
#include "operator/model/SourceListBusy.h"
#include "platform/gfx/TextLayout.h"

namespace jx {

using namespace listdraw;

SourceListView::SourceListView(JXpanel& panel)
    : panel_(panel),
      services_(panel),
      model_(panel.App().Queues(), &panel.App().Array(), panel.Router(), services_, &TheSourceListBusy()) {
    // Starts on the first table file; Sync keeps the model's table matched to this choice from
    // then on.
    SetShownTable(SourceList::kTableFiles[0]);
    SourceList::Hooks& h = model_.hooks;
    // The key comes from the first image's job on the layout. There is none when the layout has no
    // images or when that first image has no stored job.
    h.layoutKey = [this]() -> std::optional<CompatibilityKey> {
        if (!panel_.HasImages()) return std::nullopt;
        const auto& images = panel_.Editor().Composer().State().images;
        const StoredJob* job = images.front().job.get();
        if (!job) return std::nullopt;
        return KeyOf(job->PrintMode(), job->Header());
    };
    h.addToLayout = [this](const std::string& name) { return panel_.Editor().Composer().DropImage(name); };
    h.beginUndoGroup = [this] { panel_.Editor().Composer().BeginDrop(); };
    h.endUndoGroup = [this] { panel_.Editor().Composer().EndDrop(); };
    h.redrawLayout = [this] { panel_.DrawLayoutView(); };
    // A job can only be queued when the panel's job list is a JobListView; otherwise the hook
    // returns false.
    h.queueImage = [this](const std::string& name) {
        auto* jobs = dynamic_cast<JobListView*>(&panel_.JobList());
        return jobs && jobs->Model().AddNetworkJobToQueue(name);
    };
    h.areaAt = [this](int32_t x, int32_t y) { return panel_.Areas().PanelArea(x, y); };
}

void SourceListView::Sync() {
    // Looks up the shown file among the three table files and switches the model only when its
    // index differs, so repeated calls change nothing. A file matching none of them leaves the
    // model as it is.
    for (int i = 0; i < 3; ++i)
        if (ShownTable() == SourceList::kTableFiles[i] && model_.ShownIndex() != i)
            model_.ShowTable(SourceList::Table(i));
}

void SourceListView::Layout(const PanelRect& frame, const PanelRect& area) {
    model_.LayoutList(area);
}
void SourceListView::Relayout() {
    Sync();
    model_.LayoutList(model_.ListRect());
    Redraw();
}
void SourceListView::Rescroll() {
    Sync();
    model_.Rescroll();
}
void SourceListView::SelectAll() {
    Sync();
    model_.SelectAll();
}
void SourceListView::SelectNone() {
    model_.ClearSelection(-1);
}
void SourceListView::Action(int code) {
    Sync();
    // Code 0 means no action. Any other code goes through the model's confirmation.
    if (code) model_.ConfirmAction(code);
}
void SourceListView::EmptyTrash() {
    model_.EmptyTrash();
}
bool SourceListView::Press(uint32_t area, int32_t x, int32_t y, bool doublePress) {
    Sync();
    return model_.Press(area, x, y, doublePress);
}
void SourceListView::Release(int32_t x, int32_t y) {
    // The gesture still reads as a drag until the router ends it after this call.
    releasing_ = true;
    model_.Release(x, y);
    releasing_ = false;
    ClearCarried();
}

void SourceListView::ClearCarried() {
    // An empty dragShown_ means no carried image is on screen.
    if (dragShown_.Width() <= 0) return;
    std::lock_guard lock(panel_.Mutex());
    const PanelRect d = dragShown_;
    dragShown_ = {};
    // The background, widgets and layout view are repainted under the old rectangle. The job list
    // is redrawn too when the rectangle starts left of the right edge of the job list or the
    // active-job box, since the image may have covered them.
    panel_.RestoreBackground(d.left, d.top, d.Width(), d.Height());
    panel_.RedrawWidgetsIn(d.left, d.top, d.Width(), d.Height());
    panel_.DrawLayoutView();
    const PanelRect& jobs = panel_.Areas().Area(kAreaJobList);
    const PanelRect& active = panel_.Areas().Area(kAreaActiveJob);
    if (d.left < std::max(jobs.right, active.right)) panel_.JobList().Redraw();
    panel_.Flush(d.left, d.top, d.Width(), d.Height());
}

void SourceListView::Redraw() {
    Sync();
    const PanelRect& list = model_.ListRect();
    // Nothing is drawn until layout has given the list a size.
    if (list.Width() <= 0 || list.Height() <= 0) return;
    std::lock_guard lock(panel_.Mutex());
    // Before the list is drawn, so clearing never erases the list's own pixels.
    ClearCarried();
    zkf::ZKFdc& dc = panel_.DrawingDc();
    const ListScroller& s = model_.Scroller();
    const int32_t mode = model_.ViewMode();
    // The opaque white ground covers the whole list: no background copy under it.
    dc.SetClip(0, 0, 0, 0, 0);
    dc.FillTranslucent(list.left, list.top, list.Width(), list.Height(), 255, 255, 255, 255);
    // The clip stops rows at the visible height, taken as at least 1, so a row partly scrolled out
    // is cut at the list's bottom.
    dc.SetClip(list.left, list.top, list.Width(), std::max(1, s.visibleHeight), 5);
    {
        QueueDatabase& table = model_.Shown();
        QueueDatabase::Guard guard({&table});
        const int32_t count = table.Count();
        // Only the rows from firstRow to endRow are drawn, also bounded by the table's count.
        for (int32_t r = s.firstRow; r < s.endRow && r < count; ++r) {
            const int32_t y = s.RowY(r);
            DrawItem(dc, *table.At(r), list.left, y, mode, false, nullptr);
            // The last row gets no separator. Each separator lies in the bottom 3 px of its row,
            // which DrawItem leaves outside the row's ground.
            if (r + 1 < count) Separator(panel_, dc, list.left, y + model_.RowHeight() - 3, list.Width());
        }
    }
    // The clip is reset so the receiving section, which lies outside the clipped rows, is not cut
    // off.
    dc.SetClip(0, 0, 0, 0, 0);
    // The jobs still arriving, drawn after the shown table's lock is let go.
    {
        QueueDatabase& receiving = model_.Receiving();
        QueueDatabase::Guard guard({&receiving});
        const int32_t n = receiving.Count();
        if (n > 0) {
            // The header band starts at ReceivingTop, and the rows start at ReceivingFirstRow,
            // each kReceivingRow high.
            const int32_t H = model_.ReceivingTop(n);
            dc.FillTranslucent(list.left, H, list.Width(), SourceList::kReceivingHeader, 0, 255, 0, 64);
            dc.SelectFont(kDetailFont);
            Text(dc, Tr("<Receiving queue>"), list.left + 8, H, list.Width() - 16, SourceList::kReceivingHeader, kText);
            for (int32_t i = 0; i < n; ++i) {
                const QueueRecord& r = *receiving.At(i);
                // The live job, while present, makes DrawItem show progress, readiness or an error
                // in place of the size line.
                const auto live = receiving.LiveJob(r);
                const int32_t y = model_.ReceivingFirstRow(n) + i * SourceList::kReceivingRow;
                DrawItem(dc, r, list.left, y, 0, true, live.get());
                // Just below the thumbnail: the row's own ground ends 3 px above the next row.
                if (i + 1 < n) Separator(panel_, dc, list.left, y + SourceList::kReceivingRow - 5, list.Width());
            }
        }
    }
    ScrollBar(panel_, dc, list, s);
    panel_.Flush(list.left, list.top, list.Width(), list.Height());
    // The image under the finger, over whatever it is dragged across; made once per drag.
    if (releasing_ || !model_.Dragging() || model_.PressedRow() == 0) {
        // Outside a drag of a pressed row (PressedRow counts from 1, and 0 means none) and during
        // a release, the cached image is dropped so the next drag renders a new one.
        dragImage_.reset();
        return;
    }
    if (!dragImage_) dragImage_ = RenderDragImage();
    if (!dragImage_) return;
    const int32_t x = list.left + model_.DragDx() - DragStack::kShadowInset;
    // PressedRow counts from 1, hence the -1. The shadow inset is subtracted so that the row
    // itself, not its shadow, follows the drag offsets.
    const int32_t y = s.RowY(int32_t(model_.PressedRow()) - 1) + model_.DragDy() - DragStack::kShadowInset;
    dc.DrawImage(x, y, dragImage_.get(), 255);
    const int32_t margin = 20;
    // The recorded rectangle reaches 20 px past the image on each side. For a 200x120 image at
    // (50, 300) it is (30, 280) to (270, 440).
    dragShown_ = {x - margin, y - margin, x + dragImage_->Width() + margin, y + dragImage_->Height() + margin};
    panel_.Flush(dragShown_.left, dragShown_.top, dragShown_.Width(), dragShown_.Height());
}

std::unique_ptr<plat::Bitmap> SourceListView::RenderDragImage() {
    std::vector<QueueRecord> rows;
    {
        QueueDatabase& table = model_.Shown();
        QueueDatabase::Guard guard({&table});
        const int32_t count = table.Count();
        if (model_.MultiCount() > 0) {
            for (int32_t i = 0; i < count && rows.size() < size_t(DragStack::kMaxRows); ++i)
                if (table.At(i)->selected) rows.push_back(*table.At(i));
        } else if (int32_t(model_.PressedRow()) <= count) {
            rows.push_back(*table.At(int32_t(model_.PressedRow()) - 1));
        }
    }
    if (rows.empty()) return nullptr;
    const int32_t w = model_.ListRect().Width(), rowH = model_.RowHeight() - 6;
    const DragStack stack = DragStack::For(w, model_.RowHeight(), uint32_t(rows.size()));
    plat::Bitmap image(stack.width, stack.height);
    image.Fill(plat::Rgb(255, 255, 255));
    {
        zkf::ZKFdc dc(image);
        // Each copy is stacked kStep further right and down, and framed by a grey 1 px border rowH
        // high.
        for (int32_t i = 0; i < int32_t(rows.size()); ++i) {
            const int32_t at = i * DragStack::kStep;
            DrawItem(dc, rows[size_t(i)], at, at, model_.ViewMode(), false, nullptr);
            dc.FillTranslucent(at, at, w, 1, 122, 122, 122, 255);
            dc.FillTranslucent(at, at + rowH - 1, w, 1, 122, 122, 122, 255);
            dc.FillTranslucent(at, at, 1, rowH, 122, 122, 122, 255);
            dc.FillTranslucent(at + w - 1, at, 1, rowH, 122, 122, 122, 255);
        }
    }
    // The corners are cut before the shadow is made. When the shadow bitmap comes back empty, the
    // plain image is carried instead.
    stack.CutCorners(image);
    auto carried = std::make_unique<plat::Bitmap>(
        zkf::CreateShadowBitmap(image, DragStack::kShadowRadius, DragStack::kShadowDarkness, 0));
    if (carried->Empty()) return std::make_unique<plat::Bitmap>(std::move(image));
    zkf::ZKFdc(*carried).DrawImage(DragStack::kShadowInset, DragStack::kShadowInset, &image, 255);
    return carried;
}

void SourceListView::DrawItem(zkf::ZKFdc& dc, const QueueRecord& record, int32_t x0, int32_t y, int32_t mode,
                              bool receiving, const StoredJob* live) {
    const PanelRect& list = model_.ListRect();
    const int32_t w = list.Width();
    const int32_t rh = receiving ? SourceList::kReceivingRow : model_.RowHeight();
    const int32_t bw = model_.ButtonWidth();
    const RowScratch scratch = RowScratch::Of(record);
    const std::array<uint8_t, 4> codes = model_.RowCodes();
    // A swiped row is shifted right by its dragOffset. The revealed buttons sit in the gap,
    // codes[0] next to the row and codes[1] beyond it. Receiving rows never shift.
    const int32_t x = x0 + (receiving ? 0 : scratch.dragOffset);
    // The ground ends 3 px short of the row height, leaving room for the separator.
    dc.FillTranslucent(x, y, w, rh - 3, 255, 255, 255, 255);
    if (!receiving) RowTint(dc, record, model_.MultiCount() > 0, x, y, w, rh - 3);
    if (!receiving && scratch.dragOffset > 0) {
        Button(panel_, dc, codes[0], x - bw, y, bw, rh - 3);
        Button(panel_, dc, codes[1], x - 2 * bw, y, bw, rh - 3);
    }
    const JobHeader& header = record.Source();
    std::string name = Field(header.title, sizeof header.title);
    if (name.empty()) name = Tr("<Unknown job name>");
    const std::string modeName(record.printMode.Name());
    // Sizes in mm are pixels * 25.4 / dpi, and a zero dpi gives 0 rather than a division. For
    // example, 7200 px at 720 dpi gives 254 mm.
    const JobTexts texts = FormatJobTexts(header.xDpi ? header.width * 25.4 / header.xDpi : 0.0,
                                          header.yDpi ? header.lines * 25.4 / header.yDpi : 0.0, header.direction,
                                          SizesInMetres(services_));
    const std::string& direction = texts.direction;
    std::string profile = Field(header.text, sizeof header.text);
    if (profile.empty()) profile = Tr("<Undefined profile>");
    std::string sizeLine =
        std::string(zkf::FormatTime(65, int64_t(record.timeAdded), 0, false)) + " - " + Tr(texts.size);
    // The copies count is added only when it is non-zero.
    if (header.copies) sizeLine += " - " + Tr("<Copies>") + ": " + std::to_string(header.copies);
    char letter[3] = {char(modeName.empty() ? '?' : modeName[0]), 0, 0};
    // The box letter is the mode name's first character, or '?' when the name is empty, with an
    // 's' added for names starting "As" or "Bs". So "Bs…" gives "Bs" and "Cx" gives "C".
    if (modeName.size() > 1 && modeName[1] == 's' && (modeName[0] == 'A' || modeName[0] == 'B')) letter[1] = 's';
    auto modeBox = [&](int32_t bx, int32_t by, int32_t side) {
        dc.FillTranslucent(bx, by, side, side, 61, 139, 253, 255);
        dc.SelectFont(3 << 3);
        dc.SetTextColor(plat::Rgb(255, 255, 255));
        dc.DrawTextA(letter, -1, {bx, by, side, side},
                     plat::TextFormat::Center | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
    };
    // A failed arrival keeps its delete button clear of the texts.
    const int32_t failedZone = live && live->GetState() == StoredJob::kError ? SourceList::kDeleteZone : 0;
    // Mode 0 draws tall rows with a 100 px thumbnail and three text lines. Mode 1 draws two lines
    // with the mode box at the right. Any other mode draws the name only.
    if (mode == 0) {
        Thumbnail(dc, record, x + 3, y + 2, 100, 100);
        dc.SelectFont(kTitleFont);
        Text(dc, name, x + 110, y + 4, w - 125 - failedZone, 30, kText);
        modeBox(x + 110, y + 38, 38);
        dc.SelectFont(kDetailFont);
        Text(dc, modeName + " - " + direction, x + 155, y + 36, w - 170 - failedZone, 20, kSecondary);
        Text(dc, profile, x + 155, y + 56, w - 170 - failedZone, 20, kSecondary);
        // A job still arriving shows its progress in place of the size line.
        if (!live) Text(dc, sizeLine, x + 110, y + 80, w - 125, 20, kSecondary);
    } else if (mode == 1) {
        Thumbnail(dc, record, x + 3, y + 3, 50, rh - 9);
        dc.SelectFont(kTitleFont);
        Text(dc, name, x + 60, y + 2, w - 110, 26, kText);
        dc.SelectFont(kDetailFont);
        Text(dc, profile + " - " + modeName + " - " + direction + " - " + sizeLine, x + 60, y + 28, w - 110, 22,
             kSecondary);
        modeBox(x + w - 44, y + 9, 34);
    } else {
        Thumbnail(dc, record, x + 3, y + 2, 20, rh - 7);
        dc.SelectFont(kDetailFont);
        Text(dc, name, x + 30, y, w - 40, rh - 3, kText);
    }
    if (live) {
        char status[160];
        const uint8_t state = live->GetState();
        // The status goes into a 160-byte buffer, and snprintf truncates longer text. The progress
        // figure comes from the lines written against the header's line count.
        if (state == StoredJob::kError)
            snprintf(status, sizeof status, "%s", Tr(live->Message()).c_str());
        else if (state == StoredJob::kStored)
            snprintf(status, sizeof status, "%s", Tr("<Ready>").c_str());
        else
            snprintf(status, sizeof status, "%s: %d %%", Tr("<Receiving job>").c_str(),
                     ReceivedPercent(live->LinesWritten(), live->Header().lines));
        dc.SelectFont(kDetailFont);
        Text(dc, status, x + 110, y + 80, w - 125 - failedZone, 20,
             state == StoredJob::kError ? plat::Rgb(224, 49, 49) : kText);
        // A failed arrival also gets a code-14 tile (red, "Menu_abort") in the delete zone at the
        // row's right end.
        if (state == StoredJob::kError)
            Button(panel_, dc, 14, x + w - SourceList::kDeleteZone, y, SourceList::kDeleteZone, rh - 3);
    }
    // A record the model reports as unavailable is washed out by translucent white over everything
    // drawn on its row.
    if (!receiving && model_.Unavailable(record)) dc.FillTranslucent(x, y, w, rh - 3, 255, 255, 255, 192);
}

}  // namespace jx
