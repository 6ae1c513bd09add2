/*
 * Shows a registered page in a modal window. The constructor captures the screen, sizes the page
 * from its cell counts and the panel grid around the last pointer position, frames the ground,
 * builds the page into this window and reveals it. The page's window is swapped for this one while
 * shown and restored in the destructor. ShowFloatingPage runs one such window and returns its
 * code.
 */
#include "framework/ui/modal/ZKFfloatpage.h"

#include <algorithm>
#include <mutex>

#include "framework/ui/draw/Blur.h"
#include "framework/ui/page/PageRegistry.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/skin/SkinImage.h"

namespace zkf {

namespace {

// Centres size on press, at least kEdge from the near edge, and pulls an overrun back to kEdge
// from the far edge. With panel 800 and size 400, press 100 gives 16 and press 700 gives 384.
int PlaceAlong(int press, int size, int panel) {
    int at = std::max(ZKFfloatpage::kEdge, press - size / 2);
    if (at + size > panel) at = panel - size - ZKFfloatpage::kEdge;
    return at;
}

}  // namespace

plat::Rect FloatingPageRect(double widthCells, double heightCells, int cellW, int cellH, plat::Point press,
                            plat::Size panel) {
    // The size is cells times cell size, truncated: 5.5 cells of 79 give 434. It is capped at the
    // panel less 2 * kEdge, leaving room for both margins.
    int w = std::clamp(int(cellW * widthCells), 0, std::max(0, panel.width - 2 * ZKFfloatpage::kEdge));
    int h = std::clamp(int(cellH * heightCells), 0, std::max(0, panel.height - 2 * ZKFfloatpage::kEdge));
    return {PlaceAlong(press.x, w, panel.width), PlaceAlong(press.y, h, panel.height), w, h};
}

ZKFfloatpage::ZKFfloatpage(ZKFwnd& parent, ZKFpage& page) : ModalWindow(parent), page_(page) {
    pageWindowBefore_ = page_.Window();
    OpenOverPanel();
    // Without a created window nothing is built, and the destructor still gives the page its old
    // window back.
    if (!IsCreated()) return;
    Place();
    DrawGround();
    BuildPage();
    Reveal();
}

ZKFfloatpage::~ZKFfloatpage() {
    StopCommandThread();
    DropWidgets();
    page_.SetWindow(pageWindowBefore_);
}

void ZKFfloatpage::Place() {
    ZKFpanel* panel = ZKFpanel::Instance();
    PanelGrid grid = panel ? panel->Grid() : PanelGrid{79, 59, 0, 0};
    rect_ = FloatingPageRect(page_.floatingWidth, page_.floatingHeight, grid.cellWidth, grid.cellHeight,
                             PointerInPanel(), PanelSize());
    SetOrigin(rect_.x, rect_.y);
}

void ZKFfloatpage::DrawGround() {
    std::lock_guard lock(Mutex());
    BlurBackground(BackgroundBitmap(), nullptr, 10, rect_.x, rect_.y, rect_.w, rect_.h, PanelSize());
    BackgroundDc().Attach(BackgroundBitmap());
    BackgroundDc().DrawRectShadow(rect_.x, rect_.y, rect_.w, rect_.h, 5, 0, 128);
    SkinBitmap ground = LoadSkinImage("ZKF/Floating_ground");
    BackgroundDc().DrawSkinFrame(rect_.x, rect_.y, rect_.w, rect_.h, ground.get(), 255);
    RestoreBackground(0, 0, 0, 0);
}

void ZKFfloatpage::BuildPage() {
    // The page is made an active page and given this window before Build, so it builds against
    // this window and sees its commands.
    AddActivePage(&page_);
    page_.SetWindow(this);
    page_.Build();
    page_.Expand();
    page_.ApplyLayout(page_.Rows());
    // Own widgets: the panel's pool widgets of the same ids stay with the page below.
    LayoutOwnForm(page_.Rows(), page_.PresetId(), true);
    for (ZKFpage* p : ActivePages()) p->OnShow();
    page_.Refresh(false);
}

void ZKFfloatpage::OnPress(bool background, int x, int y) {
    // A press outside the page ends the loop with code 0.
    if (!rect_.Contains(plat::Point{x, y})) EndModalLoop(0);
}

void ZKFfloatpage::OnTimer(int id) {
    if (id == kTimerRefresh) {
        page_.Refresh(false);
        return;
    }
    ZKFwnd::OnTimer(id);
}

int ShowFloatingPage(ZKFwnd& window, const char* name) {
    ZKFpage* page = name ? PageRegistry::Instance().Find(name) : nullptr;
    if (!page) return 0;
    int result = 0;
    {
        // Scoped so the window is destroyed, with the page's window restored, before the parent
        // redraws. Negative loop codes come back as 0.
        ZKFfloatpage floating(window, *page);
        result = floating.RunModalLoop();
    }
    window.RedrawAll();
    return std::max(result, 0);
}

}  // namespace zkf
