/*
 * Draws the job tables and the active job's box into the panel's drawing buffer, and passes
 * presses and list actions to the model, which holds the rows, selection, scrolling, swipe and
 * reorder state. Before most calls, Sync switches the model to whichever of the four tables the
 * view currently shows. Redraw paints the active box and its header strip first, then the white
 * list ground, the visible rows and any reorder marks with a floating copy of the dragged row. It
 * does this under the panel's mutex and the table's guard, then flushes the list rectangle. Tick
 * lets the model auto-start a job when the printer is ready and refreshes only the header's
 * progress strip.
 */
#include "operator/lists/JobListView.h"

#include <cstdio>
#include <cstring>

#include "engine/JXapp.h"
#include "framework/core/util/TimeText.h"
#include "operator/JXpanel.h"
#include "operator/lists/ListDrawing.h"
#include "operator/model/ListTexts.h"
#include "platform/gfx/TextLayout.h"

namespace jx {

using namespace listdraw;

namespace {

// Gives the width, length and direction texts of a record, with sizes in metres when metres is
// true, as both the rows and the active box show them.
JobTexts TextsOf(const QueueRecord& record, bool metres) {
    const QueueJobFields& job = record.Job();
    return FormatJobTexts(job.widthMm, job.lengthMm, record.printMode.direction, metres);
}

// The strip of the active job's header ends here, above the box.
constexpr int32_t kHeaderBottom = 40;
// Skin font slots of the mode letter in the compact rows.
constexpr uint32_t kLargeFont = 5 << 3;
// The blue of the mode letter, which is also Mark's fallback fill when a skin image is missing.
constexpr plat::Pixel kModeLetter = plat::Rgb(61, 139, 253);
// In the tall rows the grip ends 8 px above the state icon (whose top is 46 px above the row's foot).
constexpr int32_t kTallGripTop = 12;
// The active job's six labelled lines spread over the box's height.
constexpr int32_t kLabelTop = 12, kLabelPitch = 30;

// Icon for a queued job's state. Any other state gets an empty name, and callers draw an icon only
// when the looked-up image tests true.
const char* StateIcon(uint8_t state) {
    switch (state) {
        case kJobReady:
            return "Icon_play";
        case kJobPaused:
            return "Icon_pause";
        case kJobSkipped:
            return "Icon_skip";
        default:
            return "";
    }
}

}  // namespace

// The model reaches the queues, printing, array, gesture router and the view's services. The view
// starts on the first of the four table files. The hooks let the model load a layout into the
// panel's composer and open stored jobs by name; they capture this, so they hold only as long as
// the view does.
JobListView::JobListView(JXpanel& panel)
    : panel_(panel),
      services_(panel),
      model_(panel.App().Queues(), panel.App().Print(), &panel.App().Array(), panel.Router(), services_) {
    SetShownTable(JobList::kTableFiles[0]);
    model_.hooks.loadLayout = [this](const std::string& name) {
        return panel_.Editor().Composer().EditorLoadLayout(name);
    };
    model_.hooks.openJob = [this](const std::string& name) { return OpenStoredJob(panel_.App().Jobs(), name); };
    model_.hooks.layouts = &panel_.App().Layouts();
}

void JobListView::Sync() {
    // Follows a table choice made outside the model. When the shown table matches one of the four
    // table files and the model shows another index, the model switches to it; a table that
    // matches none leaves the model unchanged. SelectNone and EmptyTrash skip this and act on
    // whatever the model already shows.
    for (int i = 0; i < 4; ++i)
        if (ShownTable() == JobList::kTableFiles[i] && model_.ShownIndex() != i) model_.ShowTable(JobList::Table(i));
}

// frame is not used. The active box always comes from the panel's active-job area and is laid out
// together with the list.
void JobListView::Layout(const PanelRect& frame, const PanelRect& area) {
    box_ = panel_.Areas().Area(kAreaActiveJob);
    model_.LayoutList(area, box_);
}

void JobListView::Relayout() {
    Sync();
    // Lays out again with the list rectangle the model already holds and the last box, then
    // repaints.
    model_.LayoutList(model_.ListRect(), box_);
    Redraw();
}

void JobListView::Rescroll() {
    Sync();
    model_.Rescroll();
}

void JobListView::SelectAll() {
    Sync();
    model_.SelectAll();
}

void JobListView::SelectNone() {
    model_.ClearSelection(-1);
}

void JobListView::Action(int code) {
    Sync();
    // Code 0 is taken as no action.
    if (code) model_.ItemAction(code);
}

void JobListView::EmptyTrash() {
    model_.EmptyTrash();
}

bool JobListView::Press(uint32_t area, int32_t x, int32_t y, bool doublePress) {
    Sync();
    return model_.Press(area, x, y, doublePress);
}

void JobListView::Tick(bool printerReady) {
    // Auto-start runs before the size test, so it happens even while the list has no width. Only
    // the header strip is redrawn here, under the panel's mutex, which DrawHeader does not take
    // itself.
    if (printerReady) model_.AutoStart();
    if (model_.ListRect().Width() <= 0) return;
    std::lock_guard lock(panel_.Mutex());
    DrawHeader(panel_.DrawingDc());
}

void JobListView::Redraw() {
    Sync();
    const PanelRect& list = model_.ListRect();
    // A list with no width or height draws nothing, not even the active box.
    if (list.Width() <= 0 || list.Height() <= 0) return;
    std::lock_guard lock(panel_.Mutex());
    zkf::ZKFdc& dc = panel_.DrawingDc();
    // The active box and its header lie outside the list and flush themselves, but are painted
    // inside the same lock.
    DrawActive(dc);
    // The opaque white ground covers the whole list: no background copy under it.
    dc.SetClip(0, 0, 0, 0, 0);
    dc.FillTranslucent(list.left, list.top, list.Width(), list.Height(), 255, 255, 255, 255);
    dc.SetClip(list.left, list.top, list.Width(), list.Height(), 5);
    const ListScroller& s = model_.Scroller();
    QueueDatabase& table = model_.Shown();
    {
        QueueDatabase::Guard guard({&table});
        const int32_t count = table.Count();
        // Only rows from the scroller's first row up to its end row are drawn, capped at the
        // table's count. The table's final row gets no separator.
        for (int32_t r = s.firstRow; r < s.endRow && r < count; ++r)
            DrawRow(dc, *table.At(r), s.RowY(r), r + 1 == count);
        const uint32_t pressed = model_.PressedRow();
        // PressedRow and ReorderTarget are 1-based, with 0 meaning none. The target row gets a
        // mark at alpha 128 and the pressed row's own place one at 92. A copy of the pressed row
        // is then drawn at the drag position, without a separator, above everything else.
        if (model_.Reordering() && pressed > 0 && int32_t(pressed) <= count) {
            const int32_t h = model_.RowHeight() - 6;
            if (model_.ReorderTarget() > 0)
                Mark(dc, "OverObject", list.left, s.RowY(int32_t(model_.ReorderTarget()) - 1), list.Width(), h, 128);
            Mark(dc, "OverObjectCurrent", list.left, s.RowY(int32_t(pressed) - 1), list.Width(), h, 92);
            DrawRow(dc, *table.At(int32_t(pressed) - 1), model_.ReorderY(), true);
        }
    }
    // Every table except the queue gets a scroll bar.
    if (model_.ShownIndex() != JobList::kQueue) ScrollBar(panel_, dc, list, s);
    dc.SetClip(0, 0, 0, 0, 0);
    panel_.Flush(list.left, list.top, list.Width(), list.Height());
}

// Falls back to a translucent blue fill of the same rectangle when the skin has no such image.
void JobListView::Mark(zkf::ZKFdc& dc, const char* image, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t alpha) {
    if (const zkf::SkinBitmap& mark = panel_.Image(image))
        dc.DrawImageStretched(x, y, w, h, mark.get(), alpha, 0);
    else
        dc.FillTranslucent(x, y, w, h, 61, 139, 253, alpha);
}

std::string JobListView::AddedText(const QueueRecord& record) const {
    std::string when = zkf::FormatTime(65, int64_t(record.timeAdded), 0, false);
    // In the printed table, the time from adding to ending follows in brackets; for example, added
    // at 1000 and ended at 1600 gives a 600-second duration. This appears only when the end is
    // later than the addition.
    if (model_.ShownIndex() == JobList::kPrinted && record.timeEnded > record.timeAdded)
        when += std::string(" (") + zkf::FormatTime(8, int64_t(record.timeEnded - record.timeAdded), 0, true) + ")";
    return when;
}

void JobListView::DrawRow(zkf::ZKFdc& dc, const QueueRecord& record, int32_t y, bool last) {
    const PanelRect& list = model_.ListRect();
    const int32_t mode = model_.ViewMode();
    const int32_t rh = model_.RowHeight();
    const int32_t bw = model_.ButtonWidth();
    const RowScratch scratch = RowScratch::Of(record);
    const std::array<uint8_t, 4> codes = model_.RowCodes(record);
    // A swiped row is shifted by its drag offset. A positive offset uncovers codes[0] and codes[1]
    // as buttons to its left; a negative one uncovers codes[2] and codes[3] to its right. Each
    // button is ButtonWidth wide and 3 px shorter than the row.
    const int32_t x = list.left + scratch.dragOffset;
    const int32_t w = list.Width();
    const QueueJobFields& job = record.Job();
    dc.FillTranslucent(x, y, w, rh, 255, 255, 255, 255);
    RowTint(dc, record, model_.MultiCount() > 0, x, y, w, rh - 3);
    if (scratch.dragOffset > 0) {
        Button(panel_, dc, codes[0], x - bw, y, bw, rh - 3);
        Button(panel_, dc, codes[1], x - 2 * bw, y, bw, rh - 3);
    } else if (scratch.dragOffset < 0) {
        Button(panel_, dc, codes[2], x + w, y, bw, rh - 3);
        Button(panel_, dc, codes[3], x + w + bw, y, bw, rh - 3);
    }
    const std::string title = Field(job.title, sizeof job.title);
    const std::string modeName(ModeShortName(record.printMode.Name()));
    const JobTexts texts = TextsOf(record, SizesInMetres(services_));
    const std::string& direction = texts.direction;
    char line[256];
    // View mode 0 is the tall row: a 100 px thumbnail, the title, mode and direction, the added
    // time with size and image count, and the copies bar.
    if (mode == 0) {
        Thumbnail(dc, record, x + 3, y + 3, 100, 100);
        dc.SelectFont(kTitleFont);
        Text(dc, title, x + 110, y + 4, w - 135, 30, kText);
        dc.SelectFont(kDetailFont);
        Text(dc, modeName + " - " + direction, x + 110, y + 36, w - 170, 20, kSecondary);
        std::string sizeTail = " - " + Tr(texts.size);
        if (job.imageCount > 1) sizeTail += " - " + std::to_string(job.imageCount) + " " + Tr("<Images>");
        DetailLine(dc, AddedText(record), sizeTail, x + 110, y + 56, w - 135, 20, kSecondary);
        // The copies bar: done copies in green, the rest in rose.
        const int32_t barW = w - 130;
        dc.FillTranslucent(x + 110, y + 80, barW, 19, 233, 236, 239, 255);
        // With two or more copies, the printed table splits the bar per copy when each part is at
        // least 10 px: barW 800 and 4 copies give 200 px each, green for those done. Below that,
        // the green part is proportional: 100 copies with 30 done give 800 * 30 / 100 = 240 px,
        // computed in 64 bits. Other tables state only the copies and the total metres.
        if (job.copiesWanted >= 2) {
            // done is capped at copiesWanted, so more printed copies than wanted never overfill
            // the bar.
            const int32_t done = std::min<int32_t>(job.copiesPrinted, job.copiesWanted);
            if (model_.ShownIndex() == JobList::kPrinted) {
                const int32_t seg = barW / job.copiesWanted;
                if (seg >= 10) {
                    for (int32_t c = 0; c < job.copiesWanted; ++c) {
                        if (c < done)
                            dc.FillTranslucent(x + 110 + c * seg, y + 80, seg - 2, 19, 133, 200, 133, 128);
                        else
                            dc.FillTranslucent(x + 110 + c * seg, y + 80, seg - 2, 19, 200, 155, 155, 128);
                    }
                } else {
                    const int32_t g = int32_t(int64_t(barW) * done / job.copiesWanted);
                    dc.FillTranslucent(x + 110, y + 80, g, 19, 133, 200, 133, 128);
                    dc.FillTranslucent(x + 110 + g, y + 80, barW - g, 19, 200, 155, 155, 128);
                }
                snprintf(line, sizeof line, "<Copies>: %d/%d", done, int(job.copiesWanted));
            } else {
                snprintf(line, sizeof line, " %d <Copies>: %.1f meters", int(job.copiesWanted),
                         job.copiesWanted * job.lengthMm / 1000.0);
            }
        } else if (model_.ShownIndex() == JobList::kPrinted) {
            line[0] = 0;
            if (job.metresPrinted > 0) {
                // Green for what was printed of the one copy's length.
                const double whole = job.lengthMm > 0 ? job.lengthMm / 1000.0 : 1.0;
                const int32_t g = int32_t(std::min(1.0, job.metresPrinted / whole) * barW);
                dc.FillTranslucent(x + 110, y + 80, g, 19, 133, 222, 133, 255);
                dc.FillTranslucent(x + 110 + g, y + 80, barW - g, 19, 200, 155, 155, 255);
                snprintf(line, sizeof line, "<Meters>: %.1f", double(job.metresPrinted));
            }
        } else {
            snprintf(line, sizeof line, "<Single copy>: %.1f <meters>", job.lengthMm / 1000.0);
        }
        // The bar's text starts 32 px into the bar and is translated as a whole, markers included.
        Text(dc, Tr(line), x + 142, y + 80, barW - 40, 19, kText);
        // Only the queue table shows the state icon, at the row's right end with its top 46 px
        // above the row's foot.
        if (model_.ShownIndex() == JobList::kQueue)
            if (const zkf::SkinBitmap& icon = panel_.Image(StateIcon(job.state)))
                dc.DrawImageStretched(x + w - 28, y + rh - 26 - 20, 20, 20, icon.get(), 255, 0);
    } else {
        // The mode's letter stands out: large beside the texts in the compact rows, small in
        // the narrow ones.
        const std::string fullMode(record.printMode.Name());
        // An empty mode name shows as '?'.
        const char letter[2] = {fullMode.empty() ? '?' : fullMode[0], 0};
        const uint32_t centred = plat::TextFormat::Center | plat::TextFormat::VCenter | plat::TextFormat::SingleLine;
        dc.SetTextColor(kModeLetter);
        // Mode 1 is the compact row. Its copies read printed/wanted, or at least 1 when one or no
        // copy is wanted, and an empty profile shows the undefined-profile text.
        if (mode == 1) {
            Thumbnail(dc, record, x + 3, y + 3, 50, rh - 6);
            dc.SelectFont(kLargeFont);
            dc.DrawTextA(letter, -1, {x + w - 92, y, 36, rh - 3}, centred);
            const int32_t textW = w - 160;
            dc.SelectFont(kTitleFont);
            Text(dc, title, x + 60, y, textW, 21, kText);
            std::string profile = Field(job.text, sizeof job.text);
            if (profile.empty()) profile = Tr("<Undefined profile>");
            dc.SelectFont(kDetailFont);
            Text(dc, modeName + " - " + direction + " - " + profile, x + 60, y + 20, textW, 17, kSecondary);
            std::string more = " - " + Tr(texts.size) + " - " + Tr("<Copies>") + ": ";
            more += job.copiesWanted > 1 ? std::to_string(job.copiesPrinted) + "/" + std::to_string(job.copiesWanted)
                                         : std::to_string(std::max<int>(1, job.copiesWanted));
            DetailLine(dc, AddedText(record), more, x + 60, y + 36, textW, 17, kSecondary);
        } else {
            // Any other mode is the narrow row: a 20 px thumbnail, the letter in the title font
            // beside it, and the title alone over the row's height.
            Thumbnail(dc, record, x + 3, y + 3, 20, rh - 6);
            dc.SelectFont(kTitleFont);
            dc.DrawTextA(letter, -1, {x + 28, y, 26, rh - 3}, centred);
            dc.SelectFont(kDetailFont);
            Text(dc, title, x + 60, y, w - 120, rh - 3, kText);
        }
        if (model_.ShownIndex() == JobList::kQueue)
            if (const zkf::SkinBitmap& icon = panel_.Image(StateIcon(job.state)))
                dc.DrawImageStretched(x + w - 50, y + (rh - 20) / 2, 20, 20, icon.get(), 255, 0);
    }
    // The grip shows where a press reorders (the list's right-most 30 px), in every view mode.
    // The tall rows keep their state icon at the foot of that strip, so the grip stands above it.
    if (model_.ShownIndex() == JobList::kQueue && model_.MultiCount() == 0)
        if (const zkf::SkinBitmap& grip = panel_.Image("Scrollbar_handle2")) {
            // The grip is at most 40 px high and 9 px shorter than the row. It is shown only in
            // the queue table while nothing is multi-selected.
            const int32_t gripH = std::min(40, rh - 9);
            // Tall rows place the grip kTallGripTop below the row's top; other rows centre it, so
            // a 60 px row gets its 40 px grip at y + 10.
            const int32_t gripTop = mode == 0 ? y + kTallGripTop : y + (rh - gripH) / 2;
            dc.DrawImageStretched(x + w - 24, gripTop, 16, gripH, grip.get(), 255, 0);
        }
    // The separator goes in the 3 px that the tint and buttons leave at the row's foot.
    if (!last) Separator(panel_, dc, list.left, y + rh - 3, w);
}

void JobListView::DrawActive(zkf::ZKFdc& dc) {
    const PanelRect& b = box_;
    // A box with no width draws nothing, header included.
    if (b.Width() <= 0) return;
    panel_.RestoreBackground(b.left, b.top, b.Width(), b.Height());
    dc.SetClip(b.left, b.top, b.Width(), b.Height(), 5);
    QueueDatabase& active = model_.Active();
    {
        QueueDatabase::Guard guard({&active});
        // The first record of the active table is the job shown; an empty table shows the ready
        // notice instead.
        const QueueRecord* r = active.Count() > 0 ? active.At(0) : nullptr;
        if (r) {
            const int32_t off = model_.BoxOffset();
            const std::array<uint8_t, 4> codes = model_.ActiveCodes();
            // The box swipes like a row, but only codes[0] (left, for a positive offset) and
            // codes[2] (right, for a negative one) become buttons, each kBoxButtonWidth wide over
            // the box's height.
            if (off > 0) Button(panel_, dc, codes[0], b.left, b.top, JobList::kBoxButtonWidth, b.Height());
            if (off < 0)
                Button(panel_, dc, codes[2], b.right - JobList::kBoxButtonWidth, b.top, JobList::kBoxButtonWidth,
                       b.Height());
            const int32_t x = b.left + off;
            const int32_t y = b.top;
            dc.FillTranslucent(x, y, b.Width(), b.Height(), 248, 249, 250, 255);
            if (const zkf::SkinBitmap& bg = panel_.Image("Sfondo_Active"))
                dc.DrawImageStretched(x, y, b.Width(), b.Height(), bg.get(), 255, 0);
            Thumbnail(dc, *r, x + 3, y + 2, 100, 100);
            const QueueJobFields& job = r->Job();
            dc.SelectFont(kDetailFont);
            const char* labels[] = {"<Length>:", "<Width>:", "<Copies>:", "<Started>:", "<Mode>:", "<Calibration>:"};
            char values[6][128];
            const JobTexts texts = TextsOf(*r, SizesInMetres(services_));
            snprintf(values[0], 128, "%s", texts.length.c_str());
            snprintf(values[1], 128, "%s", texts.width.c_str());
            snprintf(
                values[2], 128, "%d%s", int(job.copiesWanted),
                job.imageCount >= 2 ? (" (" + std::to_string(job.imageCount) + " images in the layout)").c_str() : "");
            snprintf(values[3], 128, "%s", zkf::FormatTime(65, int64_t(r->timeAdded), 0, false));
            snprintf(values[4], 128, "%s - %s", std::string(ModeShortName(r->printMode.Name())).c_str(),
                     texts.direction.c_str());
            const std::string profile = Field(job.text, sizeof job.text);
            snprintf(values[5], 128, "%s", profile.empty() ? Tr("<Undefined profile>").c_str() : profile.c_str());
            // The values start after the widest label in the panel's language.
            std::string shown[6];
            int32_t labelW = 0;
            for (int i = 0; i < 6; ++i) {
                shown[i] = Tr(labels[i]);
                labelW = std::max(labelW, dc.GetTextExtentA(shown[i].c_str(), int(shown[i].size())).width);
            }
            // The label column is the widest translated label plus 10, but at most half of the
            // width left after the thumbnail. A 600 px box caps it at 245 px, and the values get
            // the remaining width less 10 px.
            labelW = std::min(labelW + 10, (b.Width() - 110) / 2);
            for (int i = 0; i < 6; ++i) {
                Text(dc, shown[i], x + 110, y + kLabelTop + i * kLabelPitch, labelW, 20, kSecondary);
                Text(dc, values[i], x + 110 + labelW, y + kLabelTop + i * kLabelPitch, b.Width() - 120 - labelW, 20,
                     kText);
            }
        } else {
            // With no active job, the box gets a grey ground darkened by black at alpha 96, with
            // the ready text in white.
            dc.FillTranslucent(b.left, b.top, b.Width(), b.Height(), 233, 236, 239, 255);
            dc.FillTranslucent(b.left, b.top, b.Width(), b.Height(), 0, 0, 0, 96);
            dc.SelectFont(6 << 3);
            dc.SetTextColor(plat::Rgb(255, 255, 255));
            dc.DrawTextA("READY TO PRINT", -1, {b.left, b.top, b.Width(), b.Height()},
                         plat::TextFormat::Center | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
        }
    }
    // An aborted print veils the box in grey whether or not a job is shown.
    if (panel_.App().Print().status.load() == PrintControl::kAborted)
        dc.FillTranslucent(b.left, b.top, b.Width(), b.Height(), 128, 128, 128, 128);
    dc.SetClip(0, 0, 0, 0, 0);
    // The header strip is redrawn along with the box and flushes itself.
    DrawHeader(dc);
    panel_.Flush(b.left, b.top, b.Width(), b.Height());
}

void JobListView::DrawHeader(zkf::ZKFdc& dc) {
    const PanelRect& b = box_;
    if (b.Width() <= 0) return;
    // The strip lies above the box, from the frame margin down to the box's own top margin.
    const int32_t top = 2 * panel_.FrameMargin();
    const int32_t h = kHeaderBottom - top;
    if (h <= 0) return;
    panel_.RestoreBackground(b.left, top, b.Width(), h);
    const PrintControl& print = panel_.App().Print();
    const PrintControl::StatusText status = print.Text();
    const uint32_t c = status.colour;
    // The status colour is unpacked with red in its lowest byte, then green, then blue.
    const uint8_t r = uint8_t(c & 0xFF), g = uint8_t((c >> 8) & 0xFF), bl = uint8_t((c >> 16) & 0xFF);
    dc.SelectFont(kTitleFont);
    if (!status.text.empty()) {
        // The strip fills with the job's progress.
        const int32_t percent = std::clamp<int32_t>(print.percentDone.load(), 0, 100);
        // The clamped percentage splits the strip: 25 % of a 600 px box puts the split at 150,
        // with green before it and the status colour after.
        const int32_t at = b.Width() * percent / 100;
        dc.FillTranslucent(b.left + at, top, b.Width() - at, h, r, g, bl, 128);
        if (percent > 0) dc.FillTranslucent(b.left, top, at, h, 0, 255, 0, 128);
        Text(dc, Tr("<Active job>: " + status.text), b.left + 8, top, b.Width() - 16, h, kText);
    } else {
        // Without status text, the whole strip takes the status colour at alpha 96 and shows only
        // the label.
        dc.FillTranslucent(b.left, top, b.Width(), h, r, g, bl, 96);
        Text(dc, Tr("<Active job>"), b.left + 8, top, b.Width() - 16, h, kText);
    }
    panel_.Flush(b.left, top, b.Width(), h);
}

}  // namespace jx
