/*
 * Keeps two process-wide settings, the embedded flag and the font folder, in one mutex-guarded
 * object. The object is built on first use from the environment, and the setters can overwrite its
 * values afterwards.
 */
#include "platform/os/SystemSettings.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "platform/os/Environment.h"

namespace plat {
namespace {

struct Settings {
    std::mutex mutex;
    bool embedded = false;
    std::string fontFolder = "/usr/local/share/fonts/jovarex";

    Settings() {
        const std::string e = EnvironmentText("JX_EMBEDDED", "");
        // Only the exact strings "1", "yes" and "true" turn the flag on; an unset variable or any
        // other value leaves it off.
        embedded = e == "1" || e == "yes" || e == "true";
        // The built-in folder is passed as the fallback, so it stays when the variable gives
        // nothing.
        fontFolder = EnvironmentText("JX_FONT_FOLDER", fontFolder);
    }
};

Settings& TheSettings() {
    // Built on the first call, so the environment is read then; a setter called before any getter
    // still triggers that read first.
    static auto* settings = new Settings();
    return *settings;
}

}  // namespace

bool EmbeddedEdition() {
    auto& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.embedded;
}

void SetEmbeddedEdition(bool embedded) {
    auto& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.embedded = embedded;
}

std::string SystemFontFolder() {
    auto& s = TheSettings();
    std::lock_guard lock(s.mutex);
    return s.fontFolder;
}

void SetSystemFontFolder(const std::string& folder) {
    auto& s = TheSettings();
    std::lock_guard lock(s.mutex);
    s.fontFolder = folder;
}

}  // namespace plat
