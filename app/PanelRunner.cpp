/*
 * Chooses the display the operator panel runs on, builds the panel with its monitors, log window
 * and layout editor on an event loop over that display, runs it, and prints one-time terminal
 * notes about the web server. ReadDisplayChoice and DisplayOptionsFor turn JX_DISPLAY, and whether
 * DISPLAY or WAYLAND_DISPLAY is set, into back-end options; PanelDisplayOptions joins the two. The
 * announcement functions print at most once per process each, however often they are called.
 */
#include "app/PanelRunner.h"

#include <atomic>
#include <cstdio>
#include <filesystem>

#include "engine/JXapp.h"
#include "framework/automation/monitors/MonitorSet.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/ui/editor/LayoutEditorHost.h"
#include "framework/ui/logwnd/ZKFlogwnd.h"
#include "framework/ui/modal/ModalDialogs.h"
#include "operator/JXpanel.h"
#include "platform/display/EventLoop.h"
#include "platform/os/Environment.h"
#include "platform/os/NetworkAdapters.h"

namespace jx {

// Matching is exact and case-sensitive, so "Window", an empty value or any other text gives kAuto.
DisplayChoice ReadDisplayChoice(const std::string& text) {
    if (text == "window") return DisplayChoice::kWindow;
    if (text == "fullscreen") return DisplayChoice::kFullScreen;
    if (text == "headless") return DisplayChoice::kHeadless;
    return DisplayChoice::kAuto;
}

plat::DisplayOptions DisplayOptionsFor(DisplayChoice choice, bool desktop) {
    plat::DisplayOptions options;
    options.headless = choice == DisplayChoice::kHeadless;
    // Automatic means a window on a desktop and full screen otherwise. For example, kAuto with
    // desktop false sets neither flag, leaves size unset and picks the kmsdrm driver.
    options.windowed = choice == DisplayChoice::kWindow || (choice == DisplayChoice::kAuto && desktop);
    // Full screen leaves size unset; only a window or the off-screen surface gets the panel's
    // fixed size.
    if (options.windowed || options.headless) options.size = {JXpanel::kWidth, JXpanel::kHeight};
    // Without a display server only the bare screen is a display; SDL would otherwise try a
    // window system that is not there (and say so on the terminal) before its off-screen driver.
    if (!desktop) options.driver = "kmsdrm";
    return options;
}

plat::DisplayOptions PanelDisplayOptions() {
    const bool desktop =
        !plat::EnvironmentText("DISPLAY", "").empty() || !plat::EnvironmentText("WAYLAND_DISPLAY", "").empty();
    return DisplayOptionsFor(ReadDisplayChoice(plat::EnvironmentText("JX_DISPLAY", "")), desktop);
}

int RunOperatorPanel(JXapp& app) {
    const plat::DisplayOptions options = PanelDisplayOptions();
    std::unique_ptr<plat::DisplayBackend> backend = plat::CreateDisplayBackend(options);
    // This is read from the back end actually created rather than from options.headless, so
    // whatever back end the factory returned decides.
    const bool headless = std::string(backend->Name()) == "headless";
    plat::EventLoop loop(std::move(backend));
    zkf::InstallModalDialogs();
    // The monitors' windows go before the loop they live on.
    zkf::MonitorSet monitors;
    auto panel = std::make_unique<JXpanel>(app);
    panel->hooks.toggleMonitor = [&monitors](int key) { monitors.Toggle(key); };
    panel->hooks.closeRequested = [&app] { return app.CloseRequested(); };
    // The panel reaches its log window and layout editor through its hooks; both go before it.
    auto logWindow = std::make_unique<zkf::ZKFlogwnd>(*panel);
    logWindow->Attach();
    auto editor = std::make_unique<zkf::LayoutEditorHost>(*panel);
    editor->Attach();
    // Only a real display has a screen size for the panel to take; a headless run skips this.
    if (!headless)
        panel->SetPhysicalSize(uint16_t(loop.Backend().ScreenSize().width),
                               uint16_t(loop.Backend().ScreenSize().height));
    panel->started = [headless, &options] {
        const char* where = headless           ? "headless (no display; seen through the web's remote display)"
                            : options.windowed ? "in a window"
                                               : "full screen";
        std::printf("Jovarex %s: operator panel %s\n", JXapp::kVersion, where);
        const std::string name = zkf::TheLog().FileName();
        if (!name.empty()) {
            const std::string log = zkf::TheLog().Folder() + "/" + name;
            std::error_code ec;
            // If absolute() fails, the folder/name form is printed as it stands.
            const std::filesystem::path path = std::filesystem::absolute(log, ec);
            std::printf("Log file: %s\n", (ec ? log : path.string()).c_str());
        }
        std::fflush(stdout);
    };
    // This blocks until the panel's loop ends; Main maps the result to the exit code.
    const int result = int(panel->RunPanel(loop, app.GetCommandLine()));
    // The editor and log window hold references to *panel, so they are destroyed first, in reverse
    // order of creation.
    editor.reset();
    logWindow.reset();
    panel.reset();
    return result;
}

void AnnounceWebServer(JXapp& app) {
    // The listeners open again after every printer reconnection; say it once.
    static std::atomic<bool> said{false};
    // exchange returns the old value, so only the first call across all threads sees false and
    // prints.
    if (said.exchange(true)) return;
    std::vector<std::string> addresses;
    for (const plat::NetworkAdapter& adapter : plat::ListNetworkAdapters())
        addresses.insert(addresses.end(), adapter.ipv4Addresses.begin(), adapter.ipv4Addresses.end());
    std::string urls;
    // Every IPv4 address of every adapter is passed; WebPagesUrls drops loopback and repeats, and
    // the URLs are joined with single spaces.
    for (const std::string& url : JXapp::Settings::FromEnvironment().WebPagesUrls(addresses))
        urls += (urls.empty() ? "" : " ") + url;
    std::printf("Web pages: %s\n", urls.c_str());
    std::fflush(stdout);
}

void AnnounceWebServerFailure(JXapp&, const std::vector<std::string>& lines) {
    // Tried again after every printer reconnection; say it once.
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    std::fprintf(stderr, "Web pages: none.");
    for (const std::string& line : lines) std::fprintf(stderr, " %s.", line.c_str());
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

}  // namespace jx
