#pragma once
// The modal pop-up list: the operator picks one entry of a list opened at a widget, usually an
// option of a parameter. A press outside the entries closes it without a choice.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/ui/modal/ModalWindow.h"
#include "framework/ui/modal/PopupLayout.h"

namespace zkf {

class ZKFparm;
class ZKFwidget;

class ZKFpopup : public ModalWindow {
public:
    // entries must not be empty; rowHeight > 0.
    ZKFpopup(ZKFwidget& anchor, const std::string& title, const std::vector<std::string>& entries, ZKFparm* parameter,
             int rowHeight);
    ~ZKFpopup() override;

    void OnPress(bool background, int x, int y) override;
    void OnCommand(uint32_t id, uint64_t param, bool async) override {}

    const PopupLayout& Layout() const { return layout_; }
    int First() const { return first_; }

private:
    void Paint();
    void PaintScrollColumn(ZKFdc& dc);
    void PaintList(ZKFdc& dc);
    // The loop's result for a press at an entry or beside the list.
    int Choose(int x, int y);

    std::u32string title_;
    std::vector<std::u32string> entries_;
    ZKFparm* parameter_ = nullptr;
    PopupLayout layout_;
    int first_ = 0;
};

// With a parameter: 1 when the choice differs from its value (which is set to the choice either
// way), else 0. Without: the chosen index + 1, 0 for none (also when the list ended without a press). An empty list
// returns 0 unopened.
int ShowPopupList(ZKFwidget& widget, const std::string& title, const std::vector<std::string>& entries,
                  ZKFparm* parameter, int rowHeight);

// The option texts of a parameter, in value order.
std::vector<std::string> OptionEntries(const ZKFparm& parameter);

}  // namespace zkf
