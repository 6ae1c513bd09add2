#pragma once
// Runs the operator's panel as the program's main window: the display it runs on is chosen
// here (JX_DISPLAY: "window", "fullscreen" or "headless"; by default a window on a desktop,
// full screen without one, headless where no display opens), and a line or two on the
// terminal say where it runs, where its log is and where its web pages are.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/DisplayBackendFactory.h"

namespace jx {

class JXapp;

enum class DisplayChoice { kAuto, kWindow, kFullScreen, kHeadless };

// JX_DISPLAY's value; anything else is automatic.
DisplayChoice ReadDisplayChoice(const std::string& text);
// Options for the display back end; `desktop` tells whether a desktop session is there.
plat::DisplayOptions DisplayOptionsFor(DisplayChoice choice, bool desktop);
// The panel's display as this machine's environment chooses it; the crash screen uses it too.
plat::DisplayOptions PanelDisplayOptions();

// The panel's run, returning its loop's result (installed as the application's runPanel).
int RunOperatorPanel(JXapp& app);
// "Web pages: http://<address>/jovarex/" (with the port when it is not 80) once the web server
// listens.
void AnnounceWebServer(JXapp& app);
// The terminal's line when the web server cannot listen: what failed and what to do.
void AnnounceWebServerFailure(JXapp& app, const std::vector<std::string>& lines);

}  // namespace jx
