/*
 * Shows a modal message box over a blurred copy of the panel and ends its loop with the pressed
 * button's index. The constructor works in a fixed order: Place sets box_ and returns the button
 * geometry, DrawFrameAndText paints the frame and wrapped text into the background bitmap under
 * the window mutex, AddButtons lays out the buttons, and Reveal shows the result. RunMessageBox
 * wraps this run for the typed helpers.
 */
#include "framework/ui/modal/ZKFmsgbox.h"

#include <algorithm>
#include <mutex>

#include "framework/core/languages/Languages.h"
#include "framework/ui/draw/Blur.h"
#include "framework/ui/modal/MessageText.h"
#include "framework/ui/panel/ZKFpanel.h"
#include "framework/ui/skin/ActiveSkin.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

namespace TF = plat::TextFormat;

constexpr int kTextLeft = 300, kTextTop = 165, kTextWidth = 430, kTextHeight = 180;

// Turns a box coordinate into a widget row value after clamping negatives to zero: -5 gives 4096
// and 300 gives 4396, so the result is never below 4096.
double Pixels(int v) {
    return 4096.0 + std::max(0, v);
}

}  // namespace

ZKFmsgbox::ZKFmsgbox(ZKFwnd& parent, const MessageBoxContent& content) : ModalWindow(parent) {
    OpenOverPanel();
    if (!IsCreated()) return;
    Geometry g = Place(content);
    DrawFrameAndText(content, g);
    AddButtons(content, g);
    Reveal();
}

ZKFmsgbox::~ZKFmsgbox() {
    StopCommandThread();
}

ZKFmsgbox::Geometry ZKFmsgbox::Place(const MessageBoxContent& content) {
    plat::Size panel = PanelSize();
    Geometry g;
    ZKFpanel* zp = ZKFpanel::Instance();
    // Panels up to 800 pixels wide get a box that fills the whole panel, with button sizes from
    // the panel grid, or 80 by 60 when there is no panel instance.
    if (panel.width < 801) {
        box_ = {0, 0, panel.width, panel.height};
        g.unit = zp ? zp->Grid().cellWidth : 80;
        g.buttonHeight = zp ? zp->Grid().cellHeight : 60;
        g.rows = g.buttonHeight > 0 ? panel.height / (g.buttonHeight + 1) : 0;
        return g;
    }
    int h = std::min(kBoxHeight, panel.height);
    plat::Point centre{panel.width / 2, panel.height / 2};
    // Only panels wider than 1024 let a box follow the pointer, and never an error box or content
    // that forbids it.
    if (panel.width > 1024 && content.type != BoxType::Error && content.mayFollowPointer) centre = PointerInPanel();
    // Holding the upper bound at zero or more keeps std::clamp's range valid on a narrow panel.
    // Example: a 1280 by 800 panel with the pointer at (100, 100) gives x = clamp(-300, 0, 480) =
    // 0 and y = clamp(-140, 0, 320) = 0.
    int x = std::clamp(centre.x - kBoxWidth / 2, 0, std::max(0, panel.width - kBoxWidth));
    int y = std::clamp(centre.y - h / 2, 0, std::max(0, panel.height - h));
    box_ = {x, y, kBoxWidth, h};
    g.unit = 80;
    g.buttonHeight = 60;
    g.rows = h / 60;
    return g;
}

void ZKFmsgbox::AddButtons(const MessageBoxContent& content, const Geometry& g) {
    buttons_ = std::min<int>(kMaxButtons, int(content.captions.size()));
    for (int i = 0; i < buttons_; ++i) {
        bool image = size_t(i) < content.images.size() && !content.images[size_t(i)].empty();
        WidgetEntry row;
        row.id = uint16_t(kFirstButtonId + uint32_t(i));
        // Button i starts 2.25 units left of the box's right edge, and each later one 1.75 units
        // further left, so caption 0 is rightmost: with unit 80 and an 800-wide box at x 0,
        // buttons start at 620, 480, 340, each 120 wide with 20-pixel gaps.
        row.x = Pixels(box_.x + int(box_.w - 2.25 * g.unit) - i * int(1.75 * g.unit));
        row.y = Pixels(box_.y + box_.h - 2 * g.buttonHeight);
        row.w = Pixels(int(1.5 * g.unit));
        row.h = Pixels(g.buttonHeight);
        row.caption = content.captions[size_t(i)];
        row.style = image ? UI_PLAIN | UI_ICON_LEFT | UI_LEFT_ELLIPSIS | UI_FONT_MEDIUM | UI_SHADOW
                          : UI_BUTTON | UI_CENTER | UI_FONT_MEDIUM | UI_SHADOW;
        if (image) row.image = content.images[size_t(i)];
        NewFormWidget(row, true);
    }
}

void ZKFmsgbox::DrawFrameAndText(const MessageBoxContent& content, const Geometry& g) {
    std::shared_ptr<const SkinTheme> theme = ActiveTheme();
    const plat::Bitmap* ground = nullptr;
    const plat::Bitmap* frame = nullptr;
    // Without an active theme both bitmaps stay null, so no frame is drawn and the frame size
    // counts as zero.
    if (theme) {
        switch (content.type) {
            case BoxType::Confirm:
                ground = theme->confirmGround.get(), frame = theme->confirmFrame.get();
                break;
            case BoxType::Error:
                ground = theme->errorGround.get(), frame = theme->errorFrame.get();
                break;
            case BoxType::Info:
                ground = theme->infoGround.get(), frame = theme->infoFrame.get();
                break;
        }
    }
    std::lock_guard lock(Mutex());
    BlurBackground(BackgroundBitmap(), ground, 5, 0, 0, 0, 0, PanelSize());
    BackgroundDc().Attach(BackgroundBitmap());
    int fw = frame ? frame->Width() : 0, fh = frame ? frame->Height() : 0;
    int fx = box_.x + (box_.w - fw) / 2;
    // The frame is centred vertically in the area above the last two button rows: 8 rows of 60
    // leave 360 pixels, so a 300-pixel frame starts 30 below box_.y.
    int fy = box_.y + ((g.rows - 2) * g.buttonHeight - fh) / 2;
    ZKFdc& dc = BackgroundDc();
    if (frame) {
        dc.DrawImageShadow(fx, fy, frame, 10, 0, 0);
        dc.DrawImage(fx, fy, frame, 255);
    }
    lines_.clear();
    std::u32string message = BoundMessage(ToU32(TheLanguages().Translate(content.text)));
    dc.SelectFont(UI_FONT_BIG);
    dc.SetTextColor(plat::Rgb(0, 0, 0));
    lines_ = WrapMessage(message, kTextWidth, [&dc](std::u32string_view s) {
        std::wstring w(s.begin(), s.end());
        return dc.GetTextExtentW(w.c_str(), int(w.size())).width;
    });
    DrawMessage(dc, fx + kTextLeft, fy + kTextTop, kTextWidth, kTextHeight);
    if (!content.secondText.empty()) {
        std::u32string second = BoundMessage(ToU32(TheLanguages().Translate(content.secondText)));
        std::wstring w(second.begin(), second.end());
        dc.SelectFont(UI_FONT_MEDIUM);
        dc.DrawTextW(w.c_str(), -1, plat::Rect::FromEdges(fx + 300, fy + 305, fx + 725, fy + 330),
                     TF::Right | TF::VCenter | TF::SingleLine | TF::EndEllipsis);
    }
}

void ZKFmsgbox::DrawMessage(ZKFdc& dc, int x, int y, int w, int h) {
    uint32_t format = TF::SingleLine | TF::VCenter | TF::EndEllipsis;
    // A single line is centred in the whole text area, lifted 10 pixels; several lines are
    // left-aligned, each in its own band of h / kMessageLines pixels.
    if (lines_.size() == 1) {
        std::wstring line(lines_[0].begin(), lines_[0].end());
        dc.DrawTextW(line.c_str(), -1, plat::Rect::FromEdges(x, y - 10, x + w, y + h - 10), format | TF::Center);
        return;
    }
    int band = h / int(kMessageLines);
    for (size_t k = 0; k < lines_.size(); ++k) {
        std::wstring line(lines_[k].begin(), lines_[k].end());
        dc.DrawTextW(line.c_str(), -1, plat::Rect{x, y + int(k) * band, w, band}, format);
    }
}

void ZKFmsgbox::OnCommand(uint32_t id, uint64_t param, bool async) {
    // Asynchronous commands and ids of buttons that were not laid out are ignored, so the loop
    // keeps running.
    if (async || id < kFirstButtonId || id >= kFirstButtonId + uint32_t(buttons_)) return;
    EndModalLoop(int(id - kFirstButtonId));
}

int RunMessageBox(ZKFwnd& window, const MessageBoxContent& content) {
    int result = 0;
    {
        // A box without a button could never be closed.
        MessageBoxContent shown = content;
        if (shown.captions.empty()) shown.captions = {"<OK>"};
        // The inner scope destroys the box, which stops its command thread, before the parent is
        // redrawn over the area it covered.
        ZKFmsgbox box(window, shown);
        result = box.RunModalLoop();
    }
    window.RedrawAll();
    return result;
}

int AskYesNo(ZKFwnd& window, const std::string& text, const std::vector<std::string>& captions,
             const std::vector<std::string>& images) {
    return RunMessageBox(window, {BoxType::Confirm, text, "", captions, images, true});
}

int ShowInfoBox(ZKFwnd& window, const std::string& text, const std::vector<std::string>& captions,
                const std::vector<std::string>& images) {
    return RunMessageBox(window, {BoxType::Info, text, "", captions, images, true});
}

int ShowErrorMessage(ZKFwnd& window, const std::string& text, const std::string& secondText,
                     const std::vector<std::string>& captions, const std::vector<std::string>& images) {
    // Error boxes pass false for mayFollowPointer, so Place always centres them.
    return RunMessageBox(window, {BoxType::Error, text, secondText, captions, images, false});
}

}  // namespace zkf
