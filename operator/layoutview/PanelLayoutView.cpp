/*
 * Draws the layout view and its two rulers into the panel's drawing buffer, and acts as the host
 * that the view's touch handling calls back into; the panel's side builds the view and passes
 * layout gestures on to it. Each drawing pass first copies the grid, unit and repeat-unit settings
 * from the app into the composer's state. It holds the panel's mutex only while painting and
 * flushes the touched rectangles after releasing it. Draw paints the white ground, grid, image
 * tiles, removal marks, XOR guides and marker, then both rulers in full. DrawRulers(false) adds
 * only the selected image's marks. FreezeBackground pushes the panel's background and
 * ThawBackground restores, flushes and pops it, so the two calls pair up.
 */
#include "operator/layoutview/PanelLayoutView.h"

#include <algorithm>
#include <mutex>

#include "engine/JXapp.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/ZKFkeyboard.h"
#include "operator/JXpanel.h"
#include "operator/model/LayoutViewGeometry.h"
#include "platform/gfx/TextLayout.h"

namespace jx {

namespace {

// Thickness of both ruler strips. The horizontal strip spans kRuler + viewWidth from the area's
// left edge and includes a kRuler-square corner, which holds the unit caption. The vertical strip
// is kRuler wide beside the view.
constexpr int32_t kRuler = 40;

// Maps a ruler icon to its skin image name. A value outside the four cases gets an empty name.
const char* IconName(RulerIcon icon) {
    switch (icon) {
        case RulerIcon::kUp:
            return "Icon_RulerUp";
        case RulerIcon::kNextUp:
            return "Icon_RulerNextUp";
        case RulerIcon::kDown:
            return "Icon_RulerDown";
        case RulerIcon::kNextDown:
            return "Icon_RulerNextDown";
    }
    return "";
}

void Line(plat::Canvas& c, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    c.MoveTo({x0, y0});
    c.LineTo({x1, y1});
}

void Pen(plat::Canvas& c, plat::PenStyle style, int width, uint8_t r, uint8_t g, uint8_t b) {
    c.SetPen({style, width, plat::Rgb(r, g, b)});
}

// Widths and heights under 1 are raised to 1, so a collapsed rectangle never passes a zero size
// the way the clip-clearing calls do.
void Clip(zkf::ZKFdc& dc, const ViewRect& r) {
    dc.SetClip(r.x, r.y, std::max(1, r.w), std::max(1, r.h), 5);
}

}  // namespace

// The interaction gets the composer and history to edit, the panel for its services, and this view
// as its host. Its gestures therefore call back into SetUnit, FreezeBackground and the other host
// methods below.
PanelLayoutView::PanelLayoutView(JXpanel& panel, LayoutEditor& editor)
    : panel_(panel), editor_(editor), interaction_(editor.Composer(), editor.History(), panel, *this) {}

// Runs at the start of every drawing pass, so a change to the app's grid, unit or repeat unit
// shows at the next Draw or DrawRulers without any other notice.
void PanelLayoutView::SyncSettings() {
    // The settings' bound variables are the app's; the view reads them through the composer.
    LayoutEditorState& s = editor_.Composer().State();
    JXapp& app = panel_.App();
    s.grid = app.layoutGrid;
    s.unit = app.layoutUnit;
    s.repeatUnit = app.layoutRepeatUnit;
}

void PanelLayoutView::Draw() {
    SyncSettings();
    LayoutEditorState& s = editor_.Composer().State();
    const bool metric = s.unit != 0;
    // An empty view draws nothing, not even its rulers, and leaves the background untouched.
    if (s.viewWidth <= 0 || s.viewHeight <= 0) return;
    // The white fill below covers the view but its last row, which the clip leaves to the
    // background; restoring only that row spares a copy of the whole view each frame.
    panel_.RestoreBackground(s.viewLeft, s.viewTop + s.viewHeight - 1, s.viewWidth, 1);
    {
        // The panel's mutex is held only while painting; the flushes below run after it is
        // released.
        std::lock_guard lock(panel_.Mutex());
        zkf::ZKFdc& dc = panel_.DrawingDc();
        plat::Canvas& c = dc.Canvas();
        // This rectangle is one row shorter than the white fill, and it is reused below to clip
        // the overlays.
        const ViewRect view{s.viewLeft, s.viewTop, s.viewWidth, s.viewHeight - 1};
        Clip(dc, view);
        c.FillRect({s.viewLeft, s.viewTop, s.viewWidth, s.viewHeight}, plat::Rgb(255, 255, 255));
        if (s.grid) {
            const GridLines grid = LayoutGridLines(s, metric);
            Pen(c, plat::PenStyle::Solid, 1, 222, 222, 222);
            for (int32_t y : grid.horizontal) Line(c, s.viewLeft, y, s.viewLeft + s.viewWidth, y);
            for (int32_t x : grid.vertical) Line(c, x, s.viewTop, x, s.viewTop + s.viewHeight);
        }
        // Recomputed from zero on each pass as the lowest content edge of every image, including
        // those scrolled out of sight, because the maximum is taken before the visibility test.
        // With no images it stays 0.
        s.contentBottom = 0;
        for (const LayoutImage& e : s.images) {
            s.contentBottom = std::max(s.contentBottom, ImageContentBottom(s, e));
            const JobHeader& h = e.job->Header();
            // Tiles come from the composer state and the job header's horizontal and vertical dpi.
            // An image with no visible tile is skipped once its content bottom has been counted.
            const ImageTiles tiles = LayoutImageTiles(s, e, h.xDpi, h.yDpi);
            if (!tiles.visible) continue;
            // The clip narrows to the image's tile region, so its frame and removal mark are cut
            // to that region too.
            Clip(dc, tiles.clip);
            const plat::Bitmap& preview = e.job->Thumbnail();
            for (const ViewRect& t : tiles.tiles)
                c.BlendStretched({t.x, t.y, t.w, t.h}, preview, preview.Bounds(), tiles.alpha, false);
            if (tiles.framed) dc.DrawRectFrame(tiles.frame.x, tiles.frame.y, tiles.frame.w, tiles.frame.h, 0, 0);
            if (e.removeMark) {
                const zkf::SkinBitmap& icon = panel_.Image("Icon_RemoveImage");
                // The removal mark sits kIconSize square at the image's top-left corner, shifted
                // by the scroll offset like the image itself.
                dc.DrawImageStretched(s.viewLeft + e.x, s.viewTop + e.y + s.scrollOffset, kIconSize, kIconSize,
                                      icon.get(), 255, 0);
            }
        }
        Clip(dc, view);
        Pen(c, plat::PenStyle::DashDot, 2, 245, 178, 190);
        // The guides are drawn with XOR over both the ground and the images; the raster op goes
        // back to copy before the marker is drawn.
        c.SetRasterOp(plat::RasterOp::Xor);
        // A guide at 0 or below is not drawn; a positive guide is an offset from the view's left
        // or top edge.
        if (s.guideX > 0) Line(c, s.viewLeft + s.guideX, s.viewTop, s.viewLeft + s.guideX, s.viewTop + s.viewHeight);
        if (s.guideY > 0) Line(c, s.viewLeft, s.viewTop + s.guideY, s.viewLeft + s.viewWidth, s.viewTop + s.guideY);
        c.SetRasterOp(plat::RasterOp::Copy);
        // While the marker countdown is non-zero, a thick line crosses the view 50 px below its
        // top.
        if (s.markerCountdown) {
            Pen(c, plat::PenStyle::Solid, 3, 222, 64, 23);
            Line(c, s.viewLeft, s.viewTop + 50, s.viewLeft + s.viewWidth, s.viewTop + 50);
        }
        dc.SetClip(0, 0, 0, 0, 0);
    }
    panel_.Flush(s.viewLeft, s.viewTop, s.viewWidth, s.viewHeight);
    // The rulers come after the view's flush and take their own lock and flushes.
    DrawRulers(true);
}

void PanelLayoutView::DrawRulers(bool full) {
    SyncSettings();
    LayoutEditorState& s = editor_.Composer().State();
    const PanelRect& a = panel_.Areas().Area(kAreaLayoutView);
    const bool metric = s.unit != 0;
    {
        std::lock_guard lock(panel_.Mutex());
        zkf::ZKFdc& dc = panel_.DrawingDc();
        plat::Canvas& c = dc.Canvas();
        // The clip is cleared first; the non-full pass paints the selection marks without any
        // clip.
        dc.SetClip(0, 0, 0, 0, 0);
        const RulerMarks marks = LayoutRulerMarks(s, a, metric);
        if (full) {
            const plat::Pixel white = plat::Rgb(255, 255, 255);
            // The full pass starts from white strips: the horizontal one including the corner
            // square, and the vertical one along the view's height.
            c.FillRect({a.left, a.top, kRuler + s.viewWidth, kRuler}, white);
            c.FillRect({a.left, s.viewTop, kRuler, s.viewHeight}, white);
            // Nothing of the rulers may reach past the strips this fill restores.
            dc.SetClip(a.left, a.top, kRuler + s.viewWidth, kRuler, 5);
            dc.SetClip(a.left, s.viewTop, kRuler, s.viewHeight, 2);
            dc.DrawImage(s.viewLeft, a.top, panel_.Image("Ruler_h_bkg").get(), 255);
            dc.DrawImage(a.left, s.viewTop - 5, panel_.Image("Ruler_v_bkg").get(), 255);
            dc.SelectFont(8);
            dc.SetTextColor(plat::Rgb(0, 33, 33));
            dc.DrawTextA(marks.unitCaption.c_str(), -1, {a.left, a.top, kRuler, kRuler},
                         plat::TextFormat::Center | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
            for (const RulerTick& t : marks.horizontal) {
                // Major ticks are darker than minor ones. Horizontal-ruler ticks run from t.from
                // to t.to at x = t.at; vertical-ruler ticks run across at y = t.at.
                t.major ? Pen(c, plat::PenStyle::Solid, 1, 64, 64, 64)
                        : Pen(c, plat::PenStyle::Solid, 1, 144, 144, 144);
                Line(c, t.at, t.from, t.at, t.to);
            }
            for (const RulerTick& t : marks.vertical) {
                t.major ? Pen(c, plat::PenStyle::Solid, 1, 64, 64, 64)
                        : Pen(c, plat::PenStyle::Solid, 1, 144, 144, 144);
                Line(c, t.from, t.at, t.to, t.at);
            }
            dc.SetTextColor(plat::Rgb(0, 0, 0));
            // Text beyond the strips would be drawn again over its own remains at every redraw
            // and left behind by a unit switch: a label at the view's far edge moves in instead
            // of being cut.
            const int32_t right = s.viewLeft + s.viewWidth, bottom = s.viewTop + s.viewHeight;
            auto label = [&dc, right, bottom](const RulerLabel& l) {
                plat::Rect box{l.box.x, l.box.y, l.box.w, l.box.h};
                const plat::Size text = dc.GetTextExtentA(l.text.c_str(), -1);
                // A centred label's text ends at box.x + (box.w + text width) / 2. For example,
                // box.x 1800, box.w 40, a text 60 px wide and a right edge of 1840 give 1850, so
                // the box moves 10 px left. Right-aligned labels are never moved sideways, but
                // every label is lifted the same way against the bottom edge.
                if (!l.rightAligned) box.x -= std::max(0, box.x + (box.w + text.width) / 2 - right);
                box.y -= std::max(0, box.y + (box.h + text.height) / 2 - bottom);
                const uint32_t align = l.rightAligned ? plat::TextFormat::Right : plat::TextFormat::Center;
                dc.DrawTextA(l.text.c_str(), -1, box, align | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
            };
            // The view's left edge is labelled by the vertical ruler's 0 already.
            for (const RulerLabel& l : marks.horizontalLabels)
                if (l.box.x + l.box.w / 2 > s.viewLeft) label(l);
            for (const RulerLabel& l : marks.verticalLabels) label(l);
            for (const RulerIconPlace& p : marks.icons)
                dc.DrawImage(p.x, p.y, panel_.Image(IconName(p.icon)).get(), 128);
            // A length label, when the marks carry one, gets a white box beneath it so that the
            // ticks do not show through.
            if (!marks.lengthLabel.empty()) {
                dc.SetTextColor(plat::Rgb(133, 33, 33));
                const ViewRect& b = marks.lengthBox;
                c.FillRect({b.x, b.y, b.w, b.h}, white);
                dc.DrawTextA(marks.lengthLabel.c_str(), -1, {b.x, b.y, b.w, b.h},
                             plat::TextFormat::Center | plat::TextFormat::VCenter | plat::TextFormat::SingleLine);
            }
            dc.SetClip(0, 0, 0, 0, 0);
        }
        // selectedMark is 1-based; kNoMark or any value outside 1..Count draws no selection marks.
        // These marks are drawn in both passes, over whatever the strips already hold.
        if (s.selectedMark != LayoutEditorState::kNoMark && s.selectedMark >= 1 && s.selectedMark <= s.Count()) {
            const LayoutImage& e = s.images[s.selectedMark - 1u];
            Pen(c, plat::PenStyle::Solid, 1, 255, 128, 128);
            Line(c, s.viewLeft + e.x, a.top + 5, s.viewLeft + e.x, a.top + 45);
            const int32_t y = s.viewTop + e.y + s.scrollOffset;
            // The vertical-ruler tick follows the scroll and is left out once the image's top has
            // scrolled above the view.
            if (y >= s.viewTop) Line(c, a.left + 5, y, a.left + 45, y);
        }
    }
    // Both strips are flushed even in the non-full pass, since the selection marks land in them.
    panel_.Flush(a.left, a.top, kRuler + s.viewWidth, kRuler);
    panel_.Flush(a.left, s.viewTop, kRuler, s.viewHeight);
}

// Stores the unit in a panel parameter rather than in the composer state. A failed lookup makes
// this a no-op.
void PanelLayoutView::SetUnit(uint8_t unit) {
    if (zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(72)) p->SetInt(unit);
}

// Opens the panel's keypad on the media-width parameter; nothing happens when the lookup fails.
void PanelLayoutView::EditMediaWidth() {
    zkf::ZKFparm* p = zkf::ZKFparms::Current().Lookup(JXapp::kMediaWidthParameter);
    if (p) zkf::EditWithKeyboard(panel_, "Media width", *p, false);
}

void PanelLayoutView::OpenImageProperties() {
    // An unset floatingPage hook makes this a no-op.
    if (panel_.dialogs.floatingPage) panel_.dialogs.floatingPage(panel_, "ImageProperties");
}

void PanelLayoutView::FreezeBackground() {
    panel_.PushBackground();
}

// Restore and flush come before PopBackground, which ends the pairing with FreezeBackground's
// push. The icon rectangle is kIconSize square, centred on iconX with its bottom on iconY: iconX
// 600 and iconY 400 restore x 536..663 and y 272..399.
void PanelLayoutView::ThawBackground(bool wholePanel, int32_t iconX, int32_t iconY) {
    if (wholePanel) {
        panel_.RestoreBackground(0, 0, 0, 0);
        panel_.Flush(0, 0, 0, 0);
    } else {
        panel_.RestoreBackground(iconX - kIconSize / 2, iconY - kIconSize, kIconSize, kIconSize);
        panel_.Flush(iconX - kIconSize / 2, iconY - kIconSize, kIconSize, kIconSize);
    }
    panel_.PopBackground();
}

// The icon is placed the same way, centred on x with its bottom on y. The old spot is restored
// before the new icon is drawn, and one flush covers both: old (500, 600) and new (520, 590) flush
// x 436, y 462, 148 by 138 px.
void PanelLayoutView::MoveRemovalIcon(bool hasOld, int32_t oldX, int32_t oldY, int32_t x, int32_t y) {
    const int32_t half = kIconSize / 2;
    if (hasOld) panel_.RestoreBackground(oldX - half, oldY - kIconSize, kIconSize, kIconSize);
    {
        std::lock_guard lock(panel_.Mutex());
        zkf::ZKFdc& dc = panel_.DrawingDc();
        dc.SetClip(0, 0, 0, 0, 0);
        dc.DrawImageStretched(x - half, y - kIconSize, kIconSize, kIconSize, panel_.Image("Icon_RemoveImage").get(),
                              255, 0);
    }
    // With no old spot, the flush shrinks to the new icon alone.
    if (!hasOld) oldX = x, oldY = y;
    panel_.Flush(std::min(oldX, x) - half, std::min(oldY, y) - kIconSize, std::abs(oldX - x) + kIconSize,
                 std::abs(oldY - y) + kIconSize);
}

// ---- the panel's side -------------------------------------------------------------------

PanelLayoutView& JXpanel::LayoutView() {
    // Built with the editor, and again when the panel's start makes a new one.
    if (!layoutView_ || &layoutView_->Editor() != editor_.get())
        layoutView_ = std::make_shared<PanelLayoutView>(*this, *editor_);
    return *layoutView_;
}

// Without an editor the press is not taken, so the layout view does not hold the gesture.
// Otherwise the layout-view area's rectangle is passed along with the point.
bool JXpanel::LayoutPress(uint32_t area, int32_t x, int32_t y, bool doublePress) {
    if (!editor_) return false;
    return LayoutView().Interaction().Press(area, areas_.Area(kAreaLayoutView), x, y, doublePress);
}

// Drags and releases are dropped while there is no editor. LayoutView may rebuild the view first
// if the editor has changed.
void JXpanel::LayoutMove(int32_t x, int32_t y) {
    if (editor_) LayoutView().Interaction().Drag(x, y);
}

void JXpanel::LayoutRelease(int32_t x, int32_t y) {
    if (editor_) LayoutView().Interaction().Release(x, y);
}

}  // namespace jx
