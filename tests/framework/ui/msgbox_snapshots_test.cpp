/*
 * Opens each modal window of the toolkit over a backdrop page and checks what it looks like and
 * what it returns. Each WhenOpen step is queued before the blocking call that opens the window,
 * and it runs inside that call's nested loop once the window is up. There it snapshots the screen
 * through Look, then answers by tap, keyboard command or typed text, so the call can return. The
 * snapshot is saved as a PNG in the build directory and compared with its golden image.
 */
#include <gtest/gtest.h>

#include "framework/core/messages/ErrorRecord.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/ZKFerrorbox.h"
#include "framework/ui/modal/ZKFfloatpage.h"
#include "framework/ui/modal/ZKFkeyboard.h"
#include "framework/ui/modal/ZKFmsgbox.h"
#include "framework/ui/modal/ZKFpopup.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/modal_fixture.h"

using namespace zkf;
using uitest::BackdropPage;
using uitest::ModalFixture;

namespace {

// Registered under the name that ShowFloatingPage opens at the end: a title row and three buttons.
class TrayPage : public ZKFpage {
public:
    explicit TrayPage(const char* name) : ZKFpage(name) {
        floatingWidth = 9;
        floatingHeight = 4;
    }
    void Build() override {
        ClearWidgets();
        AddWidgetRow(1, 0, 0, 0.5, 0.3, 8, 1, nullptr, UI_PLAIN | UI_CENTER | UI_FONT_BIG, 1970, "Title",
                     {"Image properties", nullptr});
        AddWidgetRow(3, 2.8, 0, 0.5, 1.6, 2.5, 1.2, nullptr, UI_BUTTON | UI_CENTER | UI_FONT_MEDIUM, 1971, "Rot",
                     {"0\xC2\xB0", "90\xC2\xB0", "180\xC2\xB0", nullptr});
    }
};

// Each window of the toolkit over a page of the panel, operated by taps, as the operator sees it.
struct SnapshotTest : ModalFixture {
    void Look(const std::string& name) {
        // Screen runs the loop until idle first, so the image includes everything posted so far.
        plat::Bitmap shot = Screen();
        // The PNG is written before the comparison, so a mismatching image is still available to
        // inspect.
        plat::SavePng(shot, std::string(JX_BINARY_DIR) + "/" + name + ".png");
        EXPECT_TRUE(uitest::MatchesUiGolden(shot, name));
    }
};

}  // namespace

TEST_F(SnapshotTest, EveryModalWindowOverAPage) {
    ZKFparms registry;
    ZKFparms::ScopedCurrent scope(registry);
    int32_t copies = 0;
    char job[64] = "";
    // The parameters are declared and then set to 3 and "Poster", which the keyboards later start
    // from.
    ZKFparm copiesParm("Job.Copies", 1, 1, 999, &copies, 1980, "%d");
    ZKFparm jobParm("Job.Name", "", job, 1981, "%s");
    copiesParm.SetInt(3);
    jobParm.SetText("Poster");
    BackdropPage page("SnapshotBackdrop");
    TrayPage tray("SnapshotTray");
    panel->ActivatePage(&page);

    WhenOpen([&] {
        Look("msgbox_confirm");
        // The second button makes AskYesNo return 1; the first button, tapped below, returns 0.
        Tap(Top<ZKFmsgbox>()->GetWidget(int(ZKFmsgbox::kFirstButtonId + 1)));
    });
    EXPECT_EQ(AskYesNo(*panel, "Delete the job \"Poster A1\" and its 3 copies from the queue?", {"<Yes>", "<No>"}), 1);

    // Buttons with icons, as the panel's own questions have them: icon and caption side by side.
    WhenOpen([&] {
        Look("msgbox_confirm_icons");
        Tap(Top<ZKFmsgbox>()->GetWidget(int(ZKFmsgbox::kFirstButtonId)));
    });
    EXPECT_EQ(
        AskYesNo(*panel, "Rebuild the database?", {"<Yes>", "<No>"}, {"ZKF/Icon_OK[40,40]", "ZKF/Icon_Cancel[40,40]"}),
        0);

    FormattedError record;
    snprintf(record.ownText, sizeof record.ownText, "Print head 2 is too hot.|Let it cool down, then retry.");
    snprintf(record.ownIdentifier, sizeof record.ownIdentifier, "#1204,U3:2,71,0,0");
    record.flags = 1 | 8 | 32;
    WhenOpen([&] {
        Look("msgbox_error");
        Tap(Top<ZKFmsgbox>()->GetWidget(int(ZKFmsgbox::kFirstButtonId + 1)));
    });
    // Tapping the second button of the error box makes ShowErrorBox return 8.
    EXPECT_EQ(ShowErrorBox(*panel, record), 8u);

    std::vector<std::string> entries = {"Draft", "Normal", "Fine", "Photo", "Banner", "Textile"};
    WhenOpen([&] {
        Look("popup_list");
        const PopupLayout& l = Top<ZKFpopup>()->Layout();
        Tap(l.list.x + 30, l.list.y + 3 * l.rowHeight + 10);
    });
    EXPECT_EQ(ShowPopupList(*panel->Pool(1901), "<Quality>", entries, nullptr, 35), 4);

    // Keys are pressed through the keyboard's commands here, so the snapshot shows the result.
    WhenOpen([&] {
        ZKFkeyboard* kb = Top<ZKFkeyboard>();
        // Backspace removes the 3 and the keys 1 and 2 follow, giving 12, which Enter commits.
        for (uint32_t id : {ZKFkeyboard::kBackspaceId, ZKFkeyboard::kCharBase + '1', ZKFkeyboard::kCharBase + '2'})
            kb->OnCommand(id, 0, false);
        Look("keyboard_numeric");
        Type(U"\r");
    });
    EXPECT_TRUE(EditWithKeyboard(*panel, "<Copies>", copiesParm, false));
    EXPECT_EQ(copies, 12);

    WhenOpen([&] {
        ZKFkeyboard* kb = Top<ZKFkeyboard>();
        // Space and Shift go through commands, so the snapshot shows "Poster " with Shift on; the
        // typed B then completes "Poster B".
        kb->OnCommand(ZKFkeyboard::kCharBase + ' ', 0, false);
        kb->OnCommand(ZKFkeyboard::kShiftId, 0, false);
        Look("keyboard_text");
        Type(U"B\r");
    });
    EXPECT_TRUE(EditWithKeyboard(*panel, "<Job name>", jobParm, false));
    EXPECT_STREQ(job, "Poster B");

    PointAt(1400, 300);
    WhenOpen([&] {
        Look("floating_page");
        // The tap at (100,1000) ends the floating page, which then returns 0.
        Tap(100, 1000);
    });
    EXPECT_EQ(ShowFloatingPage(*panel, "SnapshotTray"), 0);
}
