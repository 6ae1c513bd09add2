#pragma once
// The boot picture, shown until the printer reports that it is ready; then the main page.
#include "framework/ui/page/ZKFpage.h"
#include "operator/model/StartupTransition.h"

namespace jx {

class UI_PAGE_StartupPage : public zkf::ZKFpage {
public:
    UI_PAGE_StartupPage() : ZKFpage("StartupPage") {}
    void Build() override { ClearWidgets(); }
    void Prepare(zkf::ZKFwnd& window) override;
    void Refresh(bool tick) override;
    bool OnCommand(uint32_t id, bool async) override { return id == 1 || OnCommandDefault(id, async); }

private:
    StartupTransition transition_;
};

}  // namespace jx
