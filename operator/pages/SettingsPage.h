#pragma once
// The floating page of the layout settings: media width, nesting spacing and repeat unit.
#include "framework/ui/page/ZKFpage.h"

namespace jx {

class UI_PAGE_Settings : public zkf::ZKFpage {
public:
    static constexpr uint32_t kClose = 69;
    static constexpr uint32_t kUnit = 94;

    UI_PAGE_Settings() : ZKFpage("Settings") {
        floatingWidth = 4.3;
        floatingHeight = 8.5;
    }
    void Build() override;
    void OnShow() override;
    bool OnCommand(uint32_t id, bool async) override;
};

}  // namespace jx
