/*
 * Checks the Default skin kept under the source tree's data folder. The first test loads its theme
 * and requires that no image is missing and that every frame is big enough to nine-slice. It also
 * checks that out-of-range lookups fall back as expected and that images named by other windows
 * can be found. The second test draws buttons, frames, bevels, lamps, scroll pieces and
 * cache-composed images onto one sheet and compares it with a golden PNG through MatchesGolden.
 * The third runs the skingen binary, when it is built, into a per-process temporary folder and
 * requires each PNG it writes to match the committed file within one unit per channel.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "framework/ui/draw/ZKFdc.h"
#include "framework/ui/skin/SkinImage.h"
#include "framework/ui/skin/SkinTheme.h"
#include "platform/gfx/ImageCodecs.h"
#include "tests/framework/ui/GoldenImage.h"

using namespace zkf;

namespace {

// The third SkinLocation field is the embedded flag. SkinImageTest shows that when it is set, the
// development prefix is left out of the file search.
Skin DefaultSkin() {
    return Skin(SkinLocation{std::string(JX_SOURCE_DIR) + "/data", "Default", true});
}

}  // namespace

TEST(DefaultSkin, ThemeLoadsWithNothingMissing) {
    Skin skin = DefaultSkin();
    const auto theme = LoadSkinTheme(skin);
    // gtest streams the message only when the check fails, so front() is reached only when the
    // missing list has at least one entry.
    EXPECT_TRUE(theme->missing.empty()) << theme->missing.size() << " missing, first " << theme->missing.front();
    // Frames are nine-sliced with 10-pixel corners, so each must be at least 21 x 21.
    std::vector<SkinBitmap> frames = {theme->popupFrame, theme->errorGround, theme->confirmGround, theme->infoGround};
    // Each style in these tables is itself a range of SkinBitmap. Appending whole ranges puts
    // every state image of every style under the size check below.
    for (const auto& style : theme->buttons) frames.insert(frames.end(), style.begin(), style.end());
    for (const auto& style : theme->inputFields) frames.insert(frames.end(), style.begin(), style.end());
    for (const auto& style : theme->rects) frames.insert(frames.end(), style.begin(), style.end());
    for (const auto& style : theme->bevels) frames.insert(frames.end(), style.begin(), style.end());
    for (const SkinBitmap& frame : frames) {
        // ASSERT rather than EXPECT, because the size checks that follow dereference the frame and
        // must not run on a null entry.
        ASSERT_TRUE(frame);
        EXPECT_GE(frame->Width(), 21);
        EXPECT_GE(frame->Height(), 21);
    }
    EXPECT_EQ(theme->ledRound[1]->GetSize(), (plat::Size{17, 17}));
    EXPECT_EQ(theme->ledRoundSmall[1]->GetSize(), (plat::Size{13, 13}));
    // Out-of-range indices: colour 7 and button LED 5 fall back to entry 0, while Button with
    // style 2 gives null rather than a fallback.
    EXPECT_EQ(theme->LedRound(7, false), theme->ledRound[0]) << "an unknown colour shows the off lamp";
    EXPECT_EQ(theme->ButtonLed(5), theme->buttonLed[0]);
    EXPECT_EQ(theme->Button(2, 0), nullptr);
    // The images other windows name are there too.
    for (const char* name : {"ZKF/Floating_ground", "ZKF/Keyboard_bks", "ZKF/Keyboard_enter", "ZKF/Icon_CloseWnd",
                             "ZKF/Icon_OK", "ZKF/Icon_Cancel", "Led_Round", "ZKF/Keyboard_ground"})
        EXPECT_NE(skin.FindFile(name), "") << name;
    // Only existence is checked here; the font list's content is not read.
    EXPECT_TRUE(std::filesystem::exists(std::string(JX_SOURCE_DIR) + "/data/Skins/Default/Fonts.txt"));
}

TEST(DefaultSkin, SheetOfThemeImages) {
    Skin skin = DefaultSkin();
    std::shared_ptr<const SkinTheme> theme = LoadSkinTheme(skin);
    plat::Bitmap sheet(760, 420);
    ZKFdc dc(sheet);
    dc.SetTheme(theme);
    // Stretch mode 0 is the one that draws (see DrawContextTest). The background fills the sheet
    // first, so translucent pieces drawn later blend over it instead of over zeroed pixels.
    dc.DrawImageStretched(0, 0, 760, 420, theme->background.get(), -1, 0);
    for (int style = 0; style < 2; ++style)
        for (int state = 0; state < 5; ++state) {
            // Two styles by five states on a 100 x 70 grid from (20, 20); for example, style 1,
            // state 3 lands at (320, 90).
            const int x = 20 + state * 100, y = 20 + style * 70;
            dc.DrawButton(x, y, 90, 56, style, state);
            if (style == 0 && state == 1) dc.DrawImage(x + 4, y + 4, theme->ButtonLed(1).get(), 255);
            if (style == 0 && state == 3) dc.DrawImage(x + 4, y + 4, theme->ButtonLed(2).get(), 255);
            // x + 90 is the button's right edge, so x + 90 - 16 - 5 puts the left edge of the
            // 16-pixel offset 21 pixels in from that edge, at x + 69.
            if (style == 1 && state == 1) dc.DrawImage(x + 90 - 16 - 5, y + 5, theme->buttonMenu.get(), 255);
            if (style == 1 && state == 0) dc.DrawImage(x + 90 - 16 - 7, y + 7, theme->buttonLock.get(), 255);
            // Alpha 128 draws the clock icon at about half strength over the button.
            if (style == 1 && state == 3) dc.DrawImage(x + 90 - 18 - 5, y + 5, theme->buttonClock.get(), 128);
            if (style == 1 && state == 4) {
                dc.DrawImage(x + 4, y + 3, theme->ButtonVled(3).get(), 255);
                dc.DrawImage(x + 13, y + 3, theme->ButtonVled(4).get(), 255);
            }
        }
    // i / 2 and i % 2 walk the four (style, state) pairs (0,0), (0,1), (1,0) and (1,1), placed 130
    // pixels apart.
    for (int i = 0; i < 4; ++i)
        dc.DrawSkinFrame(20 + i * 130, 170, 120, 40, theme->InputField(i / 2, i % 2).get(), 255);
    for (int i = 0; i < 4; ++i) dc.DrawRectFrame(23 + i * 130, 233, 114, 54, i / 2, i % 2);
    // Six bevels: i / 2 runs 0 to 2 and i % 2 runs 0 to 1, 85 pixels apart.
    for (int i = 0; i < 6; ++i) dc.DrawBevel(20 + i * 85, 310, 75, 40, i / 2, i % 2);
    for (int c = 0; c < 6; ++c) {
        dc.DrawImage(560 + c * 30, 175, theme->LedRound(c, false).get(), 255);
        dc.DrawImage(562 + c * 30, 200, theme->LedRound(c, true).get(), 255);
    }
    const SkinBitmap pieces[] = {theme->scrollUp,    theme->scrollDown,   theme->scrollLeft,
                                 theme->scrollRight, theme->scrollHandle, theme->scrollHandleH};
    // pieces[i] sits over a state-1 button in a three-by-two grid, inset by 6 pixels and drawn at
    // alpha 192.
    for (int i = 0; i < 6; ++i) {
        dc.DrawButton(560 + (i % 3) * 60, 240 + (i / 3) * 40, 36, 36, 0, 1);
        dc.DrawImage(566 + (i % 3) * 60, 246 + (i / 3) * 40, pieces[i].get(), 192);
    }
    dc.DrawImageStretched(20, 370, 200, 30, theme->scrollContainer.get(), -1, 0);
    // Recoloured and composed through the cache, as widgets ask for them.
    dc.DrawImage(240, 362, LoadSkinImage(skin, "ZKF/Icon_CloseWnd[40,40]", true, false).get(), 255);
    dc.DrawImage(290, 362, LoadSkinImage(skin, "ZKF/Icon_OK[40,40]#000000FF", true, false).get(), 255);
    dc.DrawImage(340, 362, LoadSkinImage(skin, "ZKF/Icon_Cancel[40,40]", true, false).get(), 255);
    // The name combines a [w,h] box, a #AARRGGBB recolour and a +part(x,y) composite. The third
    // argument asks for the cache, as widgets do.
    dc.DrawImage(390, 362,
                 LoadSkinImage(skin, "ZKF/Keyboard_bks[48,40]+ZKF/Button_vled#FFFF0000(40,0)", true, false).get(), 255);
    dc.DrawImage(450, 362, LoadSkinImage(skin, "ZKF/Keyboard_enter[48,40]", true, false).get(), 255);
    dc.DrawImage(510, 362, LoadSkinImage(skin, "Led_Round[40,40]#FFF59F00", true, false).get(), 255);
    dc.DrawSkinFrame(560, 362, 180, 44, theme->popupFrame.get(), 255);
    // Run with JX_UPDATE_GOLDEN=1 to rewrite the reference after a deliberate visual change.
    EXPECT_TRUE(uitest::MatchesGolden(sheet, "default_skin_sheet"));
}

TEST(DefaultSkin, GeneratorRemakesTheCommittedImages) {
    const std::string generator = std::string(JX_BINARY_DIR) + "/skingen";
    // A missing generator skips the test rather than failing it, so builds without skingen still
    // pass.
    if (!std::filesystem::exists(generator)) GTEST_SKIP() << "skingen not built";
    // The process id in the folder name keeps concurrent test runs from writing into the same
    // directory.
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("ui20-skingen-" + std::to_string(getpid()));
    // Single quotes let paths containing spaces reach the shell as one word. Output is discarded,
    // and std::system returns 0 only when the command succeeds.
    const std::string command = "'" + generator + "' --out '" + out.string() + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::filesystem::path committed = std::string(JX_SOURCE_DIR) + "/data/Skins/Default";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (!entry.is_regular_file()) continue;
        // Every regular file is counted, but only PNGs are compared pixel by pixel.
        ++files;
        const std::filesystem::path relative = std::filesystem::relative(entry.path(), out);
        SCOPED_TRACE(relative.string());
        if (relative.extension() != ".png") continue;
        plat::BitmapPtr made = plat::LoadImageFile(entry.path().string());
        // The generated file's path relative to the output folder names the committed file to
        // compare it with.
        plat::BitmapPtr kept = plat::LoadImageFile((committed / relative).string());
        ASSERT_TRUE(made && kept);
        ASSERT_EQ(made->GetSize(), kept->GetSize());
        for (int y = 0; y < made->Height(); ++y)
            for (int x = 0; x < made->Width(); ++x)
                for (int s = 0; s < 32; s += 8)
                    ASSERT_LE(std::abs(int((made->At(x, y) >> s) & 255) - int((kept->At(x, y) >> s) & 255)), 1);
    }
    // Requiring more than 50 files means a generator that writes almost nothing cannot pass with
    // only a few matching images.
    EXPECT_GT(files, 50);
    std::filesystem::remove_all(out);
}
