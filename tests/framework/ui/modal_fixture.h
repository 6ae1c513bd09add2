#pragma once
// The panel fixture driving modal windows: the clock jumps to the next injected input when the
// nested loop is idle, taps are queued at rising times, and WhenOpen runs a step on the
// user-interface thread once the next modal window is up (to look at it, tap its widgets, or
// open another window over it).
#include <functional>
#include <memory>
#include <string>

#include "framework/ui/modal/ModalDialogs.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "platform/os/PostQueue.h"
#include "tests/framework/ui/panel_fixture.h"

namespace uitest {

struct ModalFixture : PanelFixture {
    static constexpr uint32_t kOpenStep = 1999;

    int64_t next = 0;
    std::vector<std::function<void()>> steps;

    void SetUp() override {
        PanelFixture::SetUp();
        clock->SetAutoAdvance(true);
        zkf::InstallModalDialogs();
        next = Now() + 100;
        panel->onCommand = [this](uint32_t id, bool) {
            if (id != kOpenStep || steps.empty()) return;
            auto step = std::move(steps.front());
            steps.erase(steps.begin());
            loop->RunUntilIdle();
            step();
        };
        PointAt(960, 540);
    }
    // Runs once the window opened after this call is up.
    void WhenOpen(std::function<void()> step) {
        steps.push_back(std::move(step));
        loop->PostMessage(plat::WM_ZKF_COMMAND, kOpenStep, 0);
    }
    void PointAt(int x, int y) {
        headless->InjectPointer(plat::EventType::PointerMove, x, y, Now());
        loop->RunUntilIdle();
    }
    void Tap(int x, int y) {
        headless->InjectPointer(plat::EventType::PointerDown, x, y, next);
        headless->InjectPointer(plat::EventType::PointerUp, x, y, next + 30);
        next += 300;
    }
    void Tap(const zkf::ZKFwidget& w) { Tap(w.x + w.width / 2, w.y + w.height / 2); }
    void Type(const std::u32string& text) {
        headless->InjectText(text, next);
        next += 300;
    }
    template <typename T>
    T* Top() {
        return dynamic_cast<T*>(panel->TopWindow());
    }
    // The screen as presented now.
    plat::Bitmap Screen() {
        loop->RunUntilIdle();
        return headless->Snapshot();
    }
};

// A page of the panel to open the windows over: a few buttons and a text entry.
class BackdropPage : public zkf::ZKFpage {
public:
    using ZKFpage::ZKFpage;
    void Build() override {
        ClearWidgets();
        AddWidgetRow(4, 5, 0, 1, 1, 4, 1.5, nullptr, zkf::UI_BUTTON | zkf::UI_CENTER | zkf::UI_FONT_MEDIUM, 1900, "Tab",
                     {"Jobs", "Layouts", "Printer", "Settings", nullptr});
        AddWidgetRow(1, 0, 0, 1, 4, 8, 1, nullptr, zkf::UI_STATIC | zkf::UI_FONT_MEDIUM, 1910, "Group",
                     {"Print queue", nullptr});
        AddWidgetRow(5, 0, 1.2, 1.5, 5, 7, 1, nullptr, zkf::UI_PLAIN | zkf::UI_LEFT | zkf::UI_FONT_MEDIUM, 1911, "Row",
                     {"Poster A1, 3 copies", "Banner 5 m", "Label sheet", "Test chart", "Brochure", nullptr});
        AddWidgetRow(1, 0, 0, 18, 15, 5, 2, nullptr, zkf::UI_BUTTON | zkf::UI_CENTER | zkf::UI_FONT_BIG, 1920, "Print",
                     {"Print", nullptr});
    }
};

}  // namespace uitest
