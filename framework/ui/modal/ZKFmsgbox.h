#pragma once
// The modal message box: a question or notice over the blurred panel with up to ten buttons,
// the first caption rightmost. Ends with the chosen caption's index.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/ui/modal/ModalWindow.h"

namespace zkf {

enum class BoxType { Confirm = 0, Error = 1, Info = 2 };

struct MessageBoxContent {
    BoxType type = BoxType::Confirm;
    std::string text;
    std::string secondText;             // drawn only when not empty
    std::vector<std::string> captions;  // translated by the buttons; at most ten are shown
    std::vector<std::string> images;    // optional, one skin image per caption
    bool mayFollowPointer = true;       // false: always centred on the panel
};

class ZKFmsgbox : public ModalWindow {
public:
    static constexpr uint32_t kFirstButtonId = 10000;
    static constexpr int kMaxButtons = 10;
    static constexpr int kBoxWidth = 800;
    static constexpr int kBoxHeight = 480;

    ZKFmsgbox(ZKFwnd& parent, const MessageBoxContent& content);
    ~ZKFmsgbox() override;

    void OnCommand(uint32_t id, uint64_t param, bool async) override;

    const plat::Rect& BoxRect() const { return box_; }
    const std::vector<std::u32string>& Lines() const { return lines_; }

private:
    struct Geometry {
        int unit = 0, buttonHeight = 0, rows = 0;
    };

    Geometry Place(const MessageBoxContent& content);
    void AddButtons(const MessageBoxContent& content, const Geometry& g);
    void DrawFrameAndText(const MessageBoxContent& content, const Geometry& g);
    void DrawMessage(ZKFdc& dc, int x, int y, int w, int h);

    plat::Rect box_;
    int buttons_ = 0;
    std::vector<std::u32string> lines_;
};

// A confirm box (type 0) and an info box (type 2): the index of the chosen caption, or
// plat::EventLoop::kNothingChosen (below every index) when the box ended without a press.
int AskYesNo(ZKFwnd& window, const std::string& text, const std::vector<std::string>& captions,
             const std::vector<std::string>& images = {});
int ShowInfoBox(ZKFwnd& window, const std::string& text, const std::vector<std::string>& captions,
                const std::vector<std::string>& images = {});
// An error-look box (type 1) with a second line, centred on the panel.
int ShowErrorMessage(ZKFwnd& window, const std::string& text, const std::string& secondText,
                     const std::vector<std::string>& captions, const std::vector<std::string>& images = {});
// Any box; the run every modal window shares (open, loop, close, redraw the parent).
int RunMessageBox(ZKFwnd& window, const MessageBoxContent& content);

}  // namespace zkf
