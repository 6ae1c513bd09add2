#pragma once
// The lists' panel services on the program's panel: its questions and notices, event queue,
// command thread, long-press timer, widgets and parameters.
#include "operator/model/ListPanel.h"

namespace jx {

class JXpanel;

class PanelListServices : public ListPanel {
public:
    explicit PanelListServices(JXpanel& panel) : panel_(panel) {}

    bool Confirm(const std::string& text) override;
    void Notice(const std::string& text) override;
    void PostEvent(int code) override;
    bool AsyncCommandBusy() const override;
    void StartLongPress(uint32_t ms) override;
    void StopLongPress() override;
    void ShowWidgets(bool visible, std::initializer_list<int> ids) override;
    void EnableWidgets(bool enabled, std::initializer_list<int> ids) override;
    void RefreshPages() override;
    bool EditCopies(int32_t minimum, int32_t maximum, int32_t& value) override;
    bool PrinterHasCommand(char letter) const override;
    int32_t ParameterInt(int id) const override;
    void RedrawJobList() override;
    void RedrawSourceList() override;
    void Log(const std::string& line) override;

private:
    JXpanel& panel_;
};

}  // namespace jx
