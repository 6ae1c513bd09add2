#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>

#include "framework/core/log/ZKFlog.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/modal/KeyboardCompanion.h"
#include "framework/ui/modal/ZKFkeyboard.h"
#include "framework/ui/widget/WidgetDialogs.h"
#include "platform/os/Thread.h"
#include "tests/framework/ui/modal_fixture.h"

using namespace zkf;
using uitest::BackdropPage;
using uitest::ModalFixture;

namespace {

struct KeyboardTest : ModalFixture {
    ZKFparms registry;
    std::unique_ptr<ZKFparms::ScopedCurrent> scope;
    int32_t speed = 250;
    char name[64] = "Poster";
    std::unique_ptr<ZKFparm> speedParm, nameParm;

    void SetUp() override {
        ModalFixture::SetUp();
        scope = std::make_unique<ZKFparms::ScopedCurrent>(registry);
        speedParm = std::make_unique<ZKFparm>("Print.Speed", -500, 100, 2000, &speed, 1940, "%d");
        nameParm = std::make_unique<ZKFparm>("Job.Name", "Job", name, 1941, "%s", "a");
        // Declaring a parameter writes its default into the variable.
        speedParm->SetInt(250);
        nameParm->SetText("Poster");
    }
    void TearDown() override {
        speedParm.reset();
        nameParm.reset();
        scope.reset();
        ModalFixture::TearDown();
    }
    ZKFkeyboard* Keyboard() { return Top<ZKFkeyboard>(); }
    void Key(uint32_t id) {
        for (ZKFwidget* w : Keyboard()->Widgets())
            if (w->id == id && w->visible) return Tap(*w);
        ADD_FAILURE() << "no visible key " << id;
    }
    void Key(char c) { Key(ZKFkeyboard::kCharBase + uint8_t(c)); }
    bool Edit(ZKFparm& p, std::function<void()> keys, bool hide = false) {
        WhenOpen(std::move(keys));
        return EditWithKeyboard(*panel, "<Speed>", p, hide);
    }
};

std::string LastLogLines(int n) {
    std::string out;
    int count = TheLog().GetCount();
    for (int i = std::max(0, count - n); i < count; ++i) out += std::string(TheLog().GetEntry(i).text) + "\n";
    return out;
}

}  // namespace

TEST_F(KeyboardTest, NumericTyping) {
    struct Case {
        const char32_t* typed;  // \x1b Esc, \r Enter, \b backspace
        bool committed;
        int32_t value;
    };
    const Case cases[] = {
        {U"\b\b\b-12\r", true, -12},
        // A sign only as the first character.
        {U"\b\b\b1-2\r", true, 12},
        {U"\b\b\b1500\r", true, 1500},
        // Out of range: Enter does nothing, Esc leaves the value.
        {U"\b\b\b9999\r\x1b", false, 250},
        {U"\b\b\b--1\r", true, -1},
        {U"7\x1b", false, 250},
        // Typing past the maximum length does nothing.
        {U"\b\b\b1111111111111111111111111\r\x1b", false, 250},
        {U"\b\b\babc12\r", true, 12},
    };
    for (const Case& c : cases) {
        speed = 250;
        speedParm->SetInt(250);
        bool committed = Edit(*speedParm, [&] { Type(c.typed); });
        EXPECT_EQ(committed, c.committed) << std::u32string(c.typed).size();
        EXPECT_EQ(speed, c.value);
        EXPECT_EQ(int(speedParm->Value()), c.value);
        EXPECT_FALSE(speedParm->IsEditing());
    }
}

TEST_F(KeyboardTest, KeysOfTheNumberPad) {
    bool committed = Edit(*speedParm, [&] {
        ZKFkeyboard* kb = Keyboard();
        EXPECT_TRUE(kb->IsNumericPad());
        EXPECT_EQ(kb->KeyboardRect(), (plat::Rect{685, 265, 550, 550}));
        Key(ZKFkeyboard::kClearId);
        for (char c : std::string("9999")) Key(c);
        Key(ZKFkeyboard::kBackspaceId);
        Key(ZKFkeyboard::kEnterId);  // 999 is in range
    });
    EXPECT_TRUE(committed);
    EXPECT_EQ(speed, 999);
}

TEST_F(KeyboardTest, DefaultThenEnterOrEsc) {
    // Def enables Enter even after an invalid entry, and typing goes on from the default.
    EXPECT_TRUE(Edit(*speedParm, [&] {
        Type(U"\b\b\b9999");
        Key(ZKFkeyboard::kDefaultId);
        Type(U"0\r");
    }));
    EXPECT_EQ(speed, 1000);
    // Def then Esc: the bound variable never saw the default.
    speedParm->SetInt(250);
    EXPECT_FALSE(Edit(*speedParm, [&] {
        Key(ZKFkeyboard::kDefaultId);
        Type(U"\x1b");
    }));
    EXPECT_EQ(speed, 250);
    EXPECT_EQ(int(speedParm->Value()), 250);
}

// A default that stands for "not set yet" lies below the minimum the pad shows: Def is not
// offered and refused when it comes all the same, and a value from before that lies outside
// the limits cannot be committed as it stands.
TEST_F(KeyboardTest, NothingOutsideTheShownLimitsIsCommittedNotEvenTheDefault) {
    int32_t width = 0;
    ZKFparm widthParm("Layout.Width", 500, 0, 1800, &width, 1942, "%.0lf");
    struct Case {
        const char* what;
        bool pressDefault;  // the command, as if the key had been reached
        const char32_t* typed;
        bool committed;
        int32_t value;
    } cases[] = {
        {"Enter on the value from before", false, U"\r\x1b", false, 0},
        {"Def, then Enter", true, U"\r\x1b", false, 0},
        {"a value inside the limits", false, U"\b800\r", true, 800},
        {"Def after a value inside", true, U"\b800\r", true, 800},
        {"a value below the minimum", false, U"\b400\r\x1b", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        widthParm.Define(ParmType::I32, 0, 500, 0, 1800, "0", "0", "%.0lf", "", {});
        width = 0;
        bool defaultOffered = true, enterOffered = true;
        const bool committed = Edit(widthParm, [&] {
            defaultOffered = Keyboard()->GetWidget(int(ZKFkeyboard::kDefaultId)).enabled != 0;
            enterOffered = Keyboard()->GetWidget(int(ZKFkeyboard::kEnterId)).enabled != 0;
            if (c.pressDefault) Keyboard()->OnCommand(ZKFkeyboard::kDefaultId, 0, false);
            Type(c.typed);
        });
        EXPECT_FALSE(defaultOffered);
        EXPECT_FALSE(enterOffered);
        EXPECT_EQ(committed, c.committed);
        EXPECT_EQ(width, c.value);
        EXPECT_EQ(int(widthParm.Value()), c.value);
    }
    // A default inside the limits is offered as before.
    speedParm->SetInt(250);
    bool offered = false;
    Edit(*speedParm, [&] {
        offered = Keyboard()->GetWidget(int(ZKFkeyboard::kDefaultId)).enabled != 0;
        Type(U"\x1b");
    });
    EXPECT_TRUE(offered);
}

TEST_F(KeyboardTest, AnotherThreadNeverSeesAPartialValue) {
    std::atomic<bool> stop{false};
    std::set<int32_t> seen;
    plat::Thread reader("speed-reader", [&] {
        while (!stop) seen.insert(std::atomic_ref<int32_t>(speed).load(std::memory_order_relaxed));
    });
    EXPECT_TRUE(Edit(*speedParm, [&] { Type(U"\b\b\b1500\r"); }));
    EXPECT_FALSE(Edit(*speedParm, [&] { Type(U"\b\b\b\b12\x1b"); }));
    stop = true;
    reader.Join();
    seen.erase(250);
    seen.erase(1500);
    EXPECT_TRUE(seen.empty()) << *seen.begin();
    EXPECT_EQ(speed, 1500);
}

TEST_F(KeyboardTest, TextKeyboardShiftCapsAndRejectedKeys) {
    auto placeOf = [&](char lower) {
        for (ZKFwidget* w : Keyboard()->Widgets())
            if (w->id == ZKFkeyboard::kCharBase + uint8_t(lower)) return plat::Point{w->x + 30, w->y + 30};
        ADD_FAILURE() << "no key " << lower;
        return plat::Point{0, 0};
    };
    bool committed = Edit(*nameParm, [&] {
        ZKFkeyboard* kb = Keyboard();
        EXPECT_FALSE(kb->IsNumericPad());
        EXPECT_EQ(kb->KeyboardRect(), (plat::Rect{448, 265, 1024, 550}));
        EXPECT_EQ(kb->Buffer(), "Poster");
        int k = (1024 - 60) / 14;
        int x0 = 448 + (1024 - 14 * k) / 2;
        for (ZKFwidget* w : kb->Widgets()) {
            // The parameter rejects "a": its key is greyed; "'" and space never are.
            if (w->id == ZKFkeyboard::kCharBase + 'a') {
                EXPECT_EQ(w->enabled, 0u);
            }
            if (w->id == ZKFkeyboard::kCharBase + '\'' || w->id == ZKFkeyboard::kCharBase + ' ') {
                EXPECT_EQ(w->enabled, 1u);
            }
            // The bottom letter row starts with "'" in both sets.
            if (w->x == x0 + 2 * k && w->y == 265 + 6 * 60) {
                EXPECT_EQ(w->id, ZKFkeyboard::kCharBase + '\'');
            }
        }
        plat::Rect mark = kb->ClearMark();
        Tap(mark.x + 20, mark.y + 20);
        Key('b');
        Key(ZKFkeyboard::kShiftId);
        Tap(placeOf('o').x, placeOf('o').y);  // "O"; the release ends the one-shot shift
        Tap(placeOf('x').x, placeOf('x').y);
        Key(ZKFkeyboard::kCapsId);
        Tap(placeOf('k').x, placeOf('k').y);  // "K"
        Key(ZKFkeyboard::kCapsId);
        Tap(placeOf('a').x, placeOf('a').y);  // greyed: nothing
        Type(U"a");                           // rejected from the hardware keyboard too
        Key(' ');
        Key('1');
        Key(ZKFkeyboard::kEnterId);
    });
    EXPECT_TRUE(committed);
    EXPECT_STREQ(name, "bOxK 1");
    EXPECT_NE(LastLogLines(3).find("Job.Name changed from Poster to bOxK 1"), std::string::npos) << LastLogLines(3);
}

TEST_F(KeyboardTest, HiddenEntryIsNeverLogged) {
    char secret[64] = "";
    ZKFparm password("Op.Password", "", secret, 1942, "%s");
    uint64_t before = TheLog().TotalCount();
    EXPECT_TRUE(Edit(
        password, [&] { Type(U"s3cret\r"); }, true));
    EXPECT_STREQ(secret, "s3cret");
    int count = TheLog().GetCount();
    for (int i = std::max(0, count - int(TheLog().TotalCount() - before)); i < count; ++i)
        EXPECT_EQ(std::strstr(TheLog().GetEntry(i).text, "s3cret"), nullptr);
}

TEST_F(KeyboardTest, PasswordPromptReturnsTheEntryOrNothing) {
    WhenOpen([&] { Type(U"pa55\r"); });
    EXPECT_EQ(TheWidgetDialogs().password("Enter password"), std::optional<std::string>("pa55"));
    WhenOpen([&] { Type(U"pa55\x1b"); });
    EXPECT_EQ(TheWidgetDialogs().password("Enter password"), std::nullopt);
}

namespace {

// A page the keyboard shows beside its number pad: a preset button it handles itself, and what
// it saw of the keyboard (commands offered first, the value at each refresh).
class SpeedCompanion : public ZKFpage {
public:
    SpeedCompanion(const char* name, const ZKFparm& speed) : ZKFpage(name), speed_(speed) {}
    void Build() override {
        ClearWidgets();
        AddWidgetRow(1, 0, 0, 5.3, 8.1, 1.5, 0.8, nullptr, UI_BUTTON | UI_CENTER, kPreset, "Preset", {"Preset"});
    }
    void Refresh(bool tick) override {
        if (tick)
            ++ticks;
        else
            values.push_back(int(speed_.Value()));
    }
    bool OnCommand(uint32_t id, bool async) override {
        commands.push_back(id);
        return id == kPreset;
    }
    static constexpr uint32_t kPreset = 1963;
    std::vector<uint32_t> commands;
    std::vector<int> values;
    int ticks = 0;

private:
    const ZKFparm& speed_;
};

}  // namespace

TEST_F(KeyboardTest, ACompanionPageShowsBesideTheKeysSeesEveryCommandFirstAndFollowsTheValue) {
    SpeedCompanion page("SpeedCompanion", *speedParm);
    SetKeyboardCompanion(*speedParm, &page);
    bool committed = Edit(*speedParm, [&] {
        ZKFkeyboard* kb = Keyboard();
        ASSERT_EQ(kb->Companion(), &page);
        EXPECT_EQ(page.Window(), kb);
        // 6.8 x 8.9 cells of 100 x 60: wider than the pad's 550 (plus 20), as high as it.
        EXPECT_EQ(kb->KeyboardRect(), (plat::Rect{610, 265, 700, 550}));
        const ZKFwidget& preset = kb->GetWidget(int(SpeedCompanion::kPreset));
        ASSERT_EQ(preset.id, SpeedCompanion::kPreset);
        // Its cells count from the keyboard's corner (and the panel's margin).
        EXPECT_EQ((plat::Rect{preset.x, preset.y, preset.width, preset.height}), (plat::Rect{1152, 760, 150, 48}));
        Key(ZKFkeyboard::kClearId);
        Key('7');
        Tap(preset);
        Key(ZKFkeyboard::kEnterId);
    });
    SetKeyboardCompanion(*speedParm, nullptr);
    EXPECT_TRUE(committed);
    EXPECT_EQ(speed, 7);
    EXPECT_EQ(page.commands, (std::vector<uint32_t>{ZKFkeyboard::kClearId, ZKFkeyboard::kCharBase + '7',
                                                    SpeedCompanion::kPreset, ZKFkeyboard::kEnterId}));
    ASSERT_FALSE(page.values.empty());
    EXPECT_EQ(page.values.front(), 250) << "refreshed when shown";
    EXPECT_EQ(page.values.back(), 7) << "refreshed as the value changed";
    EXPECT_GT(page.ticks, 0) << "the keyboard's timer refreshes it";
    EXPECT_EQ(page.Window(), nullptr) << "its window is given back";
}
