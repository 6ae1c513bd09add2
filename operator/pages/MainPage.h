#pragma once
// The operator's working page: job list on the left, layout view in the middle, source list on
// the right, and the print, save, settings and edit buttons with the disk bar along the bottom.
// This first version lays out the areas and frames the lists and the view rely on; the lists
// draw themselves through the panel's list seams.
#include <cstdint>

#include "framework/ui/page/ZKFpage.h"
#include "operator/model/PanelGeometry.h"

namespace jx {

class JXpanel;

class UI_PAGE_MainPage : public zkf::ZKFpage {
public:
    static constexpr uint32_t kDiskInfo = 47;
    static constexpr uint32_t kRaidIcon = 48;
    static constexpr uint32_t kVersion = 49;
    static constexpr uint32_t kTime = 50;
    static constexpr uint32_t kLogo = 51;

    UI_PAGE_MainPage() : ZKFpage("MainPage") {}
    void Build() override;
    void Prepare(zkf::ZKFwnd& window) override;
    void OnShow() override;
    void Refresh(bool tick) override;
    bool OnCommand(uint32_t id, bool async) override;

private:
    void DrawDiskBox(JXpanel& panel, bool tick);
    void DrawDebugStrip(JXpanel& panel);
    void ShowJobTable(JXpanel& panel, int button);
    void ShowSourceTable(JXpanel& panel, int button);

    MainPageGeometry geometry_;
    uint32_t blink_ = 0;
    int debugShown_ = -1;  // the dump flag as last drawn; -1 = not drawn yet
};

}  // namespace jx
