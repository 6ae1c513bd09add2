#pragma once
// The start and end every modal window of the toolkit shares: a child window covering the whole
// panel on top of the others, built over a picture of what the screen showed below it, with its
// own nested loop. While it is open it takes the keyboard, so keys never reach the panel below.
#include <cstdint>

#include "framework/ui/window/ZKFwnd.h"
#include "platform/gfx/Bitmap.h"

namespace zkf {

class ModalWindow : public ZKFwnd {
public:
    explicit ModalWindow(ZKFwnd& parent);
    // Gives the keyboard back to the window now on top and redraws the parent.
    ~ModalWindow() override;

    // Runs the nested loop until EndModalLoop; returns its code, or EventLoop::kNothingChosen when
    // it ended without one (the program's close, the window gone).
    int RunModalLoop();
    // Hides the window and ends its loop with code.
    void EndModalLoop(int code);

    ZKFwnd& Parent() { return parent_; }
    // The logical panel size the window covers.
    plat::Size PanelSize() const { return LayerSize(); }
    // The last pointer position in panel coordinates.
    plat::Point PointerInPanel() const;

protected:
    // Creates the window (not ready), releases the parent's pressed widget and copies what the
    // screen shows below into the background layer.
    void OpenOverPanel();
    // Draws every widget over the background and shows the window.
    void Reveal();

private:
    ZKFwnd& parent_;
};

// Ends the nested loop of the modal window a page is shown in (a page's own Close button).
void EndModalWindow(ZKFwnd& window, int code);

}  // namespace zkf
