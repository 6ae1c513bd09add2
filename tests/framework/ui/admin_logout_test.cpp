// An administrator's login on the panel ends after "ZKF.AdminsLogoutTimer" minutes without a
// touch, with the warning flag set before; the panel reads the timer as it stands, so a value
// set on the web counts at once. Wall time is a fake clock the test moves.
#include <gtest/gtest.h>

#include <memory>

#include "framework/core/application/ZKFapp.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/ui/panel/AdminLogout.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;

namespace {

constexpr int64_t kLogin = 1'700'000'000;

CurrentOperator Operator(int level, int64_t loginTime, bool warned = false) {
    CurrentOperator op;
    op.accessLevel = uint8_t(level);
    op.loginTime = loginTime;
    op.logoutWarning = warned ? 1 : 0;
    return op;
}

}  // namespace

TEST(AdminLogoutRule, EndsAdministratorsAfterTheIdleMinutesWarningBefore) {
    using Step = AdminLogout::Step;
    struct Case {
        const char* what;
        int level;
        int minutes;
        int64_t touch;  // 0: no touch since the login
        bool warned;
        int64_t now;
        Step due;
    } const cases[] = {
        {"user level never ends", 2, 1, 0, false, kLogin + 3600, Step::None},
        {"nobody logged in", 0, 1, 0, false, kLogin + 3600, Step::None},
        {"admin just logged in", 3, 10, 0, false, kLogin + 1, Step::None},
        {"a minute before the end", 3, 10, 0, false, kLogin + 540, Step::Warn},
        {"already warned", 3, 10, 0, true, kLogin + 545, Step::None},
        {"at the end", 3, 10, 0, true, kLogin + 600, Step::Logout},
        {"at the end, never warned", 5, 10, 0, false, kLogin + 601, Step::Logout},
        {"one-minute timer warns at half time", 4, 1, 0, false, kLogin + 30, Step::Warn},
        {"one-minute timer, before half time", 4, 1, 0, false, kLogin + 29, Step::None},
        {"a touch starts the time again", 3, 10, kLogin + 300, false, kLogin + 600, Step::None},
        {"ended counting from the touch", 3, 10, kLogin + 300, false, kLogin + 900, Step::Logout},
        {"a touch before the login does not count", 3, 10, kLogin - 300, false, kLogin + 600, Step::Logout},
    };
    for (const Case& c : cases) {
        AdminLogout rule;
        if (c.touch) rule.Touched(c.touch);
        EXPECT_EQ(rule.Due(Operator(c.level, kLogin, c.warned), c.minutes, c.now), c.due) << c.what;
    }
}

namespace {

struct IdlePanel : uitest::PanelFixture {
    ZKFapp app;
    ZKFparms registry;
    std::unique_ptr<ZKFparms::ScopedCurrent> scope;
    int16_t minutes = 10;
    std::unique_ptr<ZKFparm> timer;
    int64_t wall = kLogin;

    void SetUp() override {
        PanelFixture::SetUp();
        scope = std::make_unique<ZKFparms::ScopedCurrent>(registry);
        timer = std::make_unique<ZKFparm>("ZKF.AdminsLogoutTimer", 1, 10, 100, &minutes, 0u, "%.0lf");
        panel->SetWallClock([this] { return wall; });
        app.SetCurrentOperator(Operator(3, kLogin));
    }
    void TearDown() override {
        PanelFixture::TearDown();
        timer.reset();
        scope.reset();
    }
    // Wall time moves on, then the panel's refresh timer fires.
    void After(int64_t seconds) {
        wall += seconds;
        At(Now() + 500);
    }
    void Touch() {
        Down(5, 5, Now() + 10);
        Up(5, 5, Now() + 40);
    }
    CurrentOperator Op() const { return app.GetCurrentOperator(); }
};

}  // namespace

TEST_F(IdlePanel, AnIdleAdministratorIsWarnedThenLoggedOutAndATouchPostponesIt) {
    timer->SetInt(2);
    After(59);
    EXPECT_EQ(Op().accessLevel, 3);
    EXPECT_EQ(Op().logoutWarning, 0);
    After(1);
    EXPECT_EQ(Op().logoutWarning, 1) << "warned a minute before the end";
    EXPECT_EQ(Op().accessLevel, 3);

    // A touch clears the warning and counts two minutes from itself.
    After(10);
    Touch();
    EXPECT_EQ(Op().logoutWarning, 0);
    After(110);
    EXPECT_EQ(Op().accessLevel, 3);
    After(10);
    EXPECT_EQ(Op().accessLevel, 0);
    EXPECT_EQ(Op().name[0], '\0');
    EXPECT_EQ(Op().logoutWarning, 0);
}

TEST_F(IdlePanel, ATimerChangedMeanwhileCountsAtOnce) {
    After(200);
    EXPECT_EQ(Op().accessLevel, 3) << "10 minutes have not passed";
    // As the web sets it: the parameter changes on another thread, the panel reads it next tick.
    timer->SetText("3", true);
    After(0);
    EXPECT_EQ(Op().accessLevel, 0);
}

TEST_F(IdlePanel, UsersStayLoggedIn) {
    app.SetCurrentOperator(Operator(2, kLogin));
    timer->SetInt(1);
    After(3600);
    EXPECT_EQ(Op().accessLevel, 2);
}
