#pragma once
// What the framework's own web resources read and change, handed in at start so tests can use
// their own log, registry and accounts, and the layers above decide how a restart is done.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zkf {

class ZKFapp;
class ZKFlog;
class ZKFparms;
class OperatorAccounts;

// A diagnostic window the log viewer's "Debug windows" menu opens, beyond the two monitors.
struct DebugWindow {
    std::string url;    // relative to the pages, for example "pdo_monitor?id=1"
    std::string name;   // of the browser window, so a second click finds the open one
    std::string label;  // in the menu
    int width = 0;
    int height = 0;
};

struct FrameworkWebContext {
    ZKFapp* app = nullptr;  // backup name and restore, machine information, the panel's operator
    ZKFlog* log = nullptr;
    ZKFparms* parms = nullptr;
    OperatorAccounts* accounts = nullptr;
    // Where uploaded backups wait for their restore; "" = the working directory.
    std::string uploadFolder;
    // A parameter changed over the web (the panel redraws); may be empty.
    std::function<void()> parameterChanged;
    // A restore succeeded: the program restarts. Called after the reply had time to go out.
    std::function<void()> restart;
    // The drives' PDO monitors, asked on every page of the viewer; may be empty (no automation).
    std::function<std::vector<DebugWindow>()> debugWindows;
};

// Helpers shared by the resources.
// Bytes outside A-Z a-z 0-9 - _ . ~ become "%XX".
std::string PercentEncode(std::string_view text);
// '<' and '>' removed (texts that may hold message keys).
std::string WithoutBrackets(std::string_view text);

}  // namespace zkf
