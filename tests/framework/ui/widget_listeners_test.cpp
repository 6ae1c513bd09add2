// Presses on the panel reach another program through variable sharing: a program that
// subscribed to a widget's event gets value 1 for each press and, for a momentary widget, 0 for
// its release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/core/sharing/ShareRegistry.h"
#include "framework/core/sharing/ZKFshare.h"
#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/widget/WidgetStyle.h"
#include "framework/ui/widget/ZKFwidget.h"
#include "tests/framework/ui/panel_fixture.h"

using namespace zkf;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kJog = 1960, kStart = 1961;
constexpr intptr_t kPeerJog = 7001, kPeerStart = 7002;

class MachinePage : public ZKFpage {
public:
    using ZKFpage::ZKFpage;
    void Build() override {
        ClearWidgets();
        AddWidgetRow(1, 0, 0, 2, 2, 3, 1.5, nullptr, UI_BUTTON | UI_CENTER | UI_MOMENTARY, kJog, "Jog", {"Jog"});
        AddWidgetRow(1, 0, 0, 6, 2, 3, 1.5, nullptr, UI_BUTTON | UI_CENTER, kStart, "Start", {"Start"});
    }
};

// Bounded for the sanitizer suites on a loaded machine; a link that works answers in milliseconds.
bool WaitFor(const std::function<bool()>& condition) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct SharedPanel : uitest::PanelFixture {
    ZKFparms registry;
    std::unique_ptr<ZKFparms::ScopedCurrent> scope;
    int32_t jog = 0;
    std::unique_ptr<ZKFparm> jogParm;
    MachinePage page{"SharedMachine"};
    ZKFshare server, peer;
    std::mutex mutex;
    std::vector<std::pair<intptr_t, intptr_t>> posts;  // what the peer program receives

    void SetUp() override {
        scope = std::make_unique<ZKFparms::ScopedCurrent>(registry);
        jogParm = std::make_unique<ZKFparm>("Machine.Jog", 0, 0, 1, &jog, kJog, "%d");
        PanelFixture::SetUp();
        ZKFshare::SetDisconnectPause(50ms);
        ZKFshare::SetHooks({[this](intptr_t command, intptr_t argument) {
                                std::lock_guard lock(mutex);
                                posts.emplace_back(command, argument);
                            },
                            [](int, uint32_t, const std::string&) {}});
        ShareRegistry::Instance().AddEvent("jog", kJog);
        ShareRegistry::Instance().AddEvent("start", kStart);
        panel->ShowPage("SharedMachine");
        At(Now() + 10);
    }
    void TearDown() override {
        peer.Stop();
        server.Stop();
        ZKFshare::SetHooks({});
        PanelFixture::TearDown();
        jogParm.reset();
        scope.reset();
    }
    // What the peer program received. Both ends share this process's event registry, so the
    // peer's own end of the link also listens to widget 1960 here and this program receives
    // those presses back as commands 1960 and 1961; only the peer's commands count.
    std::vector<std::pair<intptr_t, intptr_t>> Posts() {
        std::lock_guard lock(mutex);
        std::vector<std::pair<intptr_t, intptr_t>> peerPosts;
        for (const auto& post : posts)
            if (post.first == kPeerJog || post.first == kPeerStart) peerPosts.push_back(post);
        return peerPosts;
    }
    // The program's end of the link is listed as soon as the peer subscribes, but takes presses
    // only once the peer's announcements are done; a press before that is not the peer's.
    bool ProgramEndIsLive(uint32_t event) const {
        const ZKFlisteners& listeners = ShareRegistry::Instance().EventListeners(event);
        for (int slot = 0; slot < ZKFlisteners::kCapacity; ++slot) {
            const auto* link = dynamic_cast<const ZKFshare*>(listeners.At(slot).connection);
            if (link && link != &peer && link->IsLive()) return true;
        }
        return false;
    }
    void Tap(uint32_t id) {
        const ZKFwidget* w = panel->Pool(id);
        const int x = w->x + w->width / 2, y = w->y + w->height / 2;
        Down(x, y, Now() + 20);
        Up(x, y, Now() + 80);
    }
};

}  // namespace

TEST_F(SharedPanel, PressesReachASubscribedProgramAsOneAndMomentaryReleasesAsZero) {
    uint32_t instance = 0;
    for (uint32_t n = 3000 + uint32_t(getpid()) % 9000; n < 13800 && !instance; n += 11)
        if (server.StartServer("panel", n)) instance = n;
    ASSERT_NE(instance, 0u) << "no free port";
    peer.SetupClient("machine", instance, true, 5);
    peer.SubscribeEvent("jog", kPeerJog);
    peer.SubscribeEvent("start", kPeerStart);
    ASSERT_TRUE(peer.StartClient());
    ASSERT_TRUE(WaitFor([&] { return peer.IsLive() && ProgramEndIsLive(kJog) && ProgramEndIsLive(kStart); }));

    Tap(kJog);
    ASSERT_TRUE(WaitFor([&] { return Posts().size() >= 2; }));
    EXPECT_EQ(Posts(), (std::vector<std::pair<intptr_t, intptr_t>>{{kPeerJog, 1}, {kPeerJog, 0}}));
    EXPECT_EQ(jog, 0) << "a momentary widget leaves its parameter at 0";

    // A plain button sends its press only.
    Tap(kStart);
    ASSERT_TRUE(WaitFor([&] { return Posts().size() >= 3; }));
    Tap(kJog);
    ASSERT_TRUE(WaitFor([&] { return Posts().size() >= 5; }));
    EXPECT_EQ(Posts(), (std::vector<std::pair<intptr_t, intptr_t>>{
                           {kPeerJog, 1}, {kPeerJog, 0}, {kPeerStart, 1}, {kPeerJog, 1}, {kPeerJog, 0}}));
}
