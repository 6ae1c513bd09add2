#pragma once
// The layout view on the panel: draws the composer's images, grid, guides, marker and rulers
// into the panel's drawing buffer, and gives the view's touch handling what it needs of the
// panel (unit, media-width keypad, properties page, the frozen ground under the removal icon).
#include <cstdint>

#include "operator/model/ImageProperties.h"
#include "operator/model/LayoutInteraction.h"

namespace jx {

class JXpanel;
class LayoutEditor;

class PanelLayoutView : public LayoutViewHost {
public:
    static constexpr int32_t kIconSize = 128;

    PanelLayoutView(JXpanel& panel, LayoutEditor& editor);

    // The whole view, then both rulers.
    void Draw();
    // full: both rulers; otherwise only the selected image's marks and the strips' flush.
    void DrawRulers(bool full);

    LayoutInteraction& Interaction() { return interaction_; }
    ImagePropertiesModel& Properties() { return properties_; }
    LayoutEditor& Editor() { return editor_; }

    // LayoutViewHost.
    void SetUnit(uint8_t unit) override;
    void EditMediaWidth() override;
    void OpenImageProperties() override;
    void FreezeBackground() override;
    void ThawBackground(bool wholePanel, int32_t iconX, int32_t iconY) override;
    void MoveRemovalIcon(bool hasOld, int32_t oldX, int32_t oldY, int32_t x, int32_t y) override;

private:
    void SyncSettings();

    JXpanel& panel_;
    LayoutEditor& editor_;
    LayoutInteraction interaction_;
    ImagePropertiesModel properties_;
};

}  // namespace jx
