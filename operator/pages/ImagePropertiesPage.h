#pragma once
// The floating page a double press on an image opens: its repeat, tiles and step, kept
// consistent while typed and written into the image at Close.
#include <cstdint>

#include "framework/ui/page/ZKFpage.h"

namespace jx {

class UI_PAGE_ImageProperties : public zkf::ZKFpage {
public:
    static constexpr uint32_t kRepeatX = 57, kRepeatY = 58, kStepX = 59, kStepY = 60;
    static constexpr uint32_t kTilesX = 61, kTilesY = 62, kFractionX = 63, kFractionY = 64;
    static constexpr uint32_t kClose = 69, kRepeatUnit = 77;

    UI_PAGE_ImageProperties() : ZKFpage("ImageProperties") {
        floatingWidth = 6.2;
        floatingHeight = 9.0;
    }
    void Build() override;
    void Refresh(bool tick) override;
    bool OnCommand(uint32_t id, bool async) override;

private:
    // Writes the model's fields into the parameters and redraws their widgets.
    void Show();
};

}  // namespace jx
