#pragma once
// A registered page shown as a modal pop-up over the panel, centred on the point last pressed.
// A press outside the page closes it; the page's own commands may end the loop too
// (EndModalWindow on the page's window).
#include <cstdint>

#include "framework/ui/modal/ModalWindow.h"

namespace zkf {

class ZKFpage;

class ZKFfloatpage : public ModalWindow {
public:
    static constexpr int kEdge = 16;

    ZKFfloatpage(ZKFwnd& parent, ZKFpage& page);
    // Gives the page back the window it had before it was shown here.
    ~ZKFfloatpage() override;

    void OnPress(bool background, int x, int y) override;
    void OnRelease(bool background, int x, int y) override {}
    // The page sees every command first (the window's dispatch offers it to its active pages).
    void OnCommand(uint32_t id, uint64_t param, bool async) override {}
    // The refresh timer refreshes the hosted page as a plain refresh, not a blink tick.
    void OnTimer(int id) override;

    const plat::Rect& PageRect() const { return rect_; }

private:
    void Place();
    void DrawGround();
    void BuildPage();

    ZKFpage& page_;
    ZKFwnd* pageWindowBefore_ = nullptr;
    plat::Rect rect_;
};

// The page's rectangle for a press at `press`: cells times the cell size, at most the panel less
// 32 pixels, centred on the press and kept 16 pixels inside the panel.
plat::Rect FloatingPageRect(double widthCells, double heightCells, int cellW, int cellH, plat::Point press,
                            plat::Size panel);

// Shows the registered page of exactly that name; an unknown name does nothing. The loop's code
// (0 when it ended without one).
int ShowFloatingPage(ZKFwnd& window, const char* name);

}  // namespace zkf
