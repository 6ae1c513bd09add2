#include "platform/os/SystemSettings.h"

#include <stdlib.h>
#include <string.h>

#include <mutex>

namespace plat {
namespace {

struct Settings {
    std::mutex mutex;
    bool embedded = false;
    std::string fontFolder = "/usr/local/share/fonts/jovarex";

    Settings() {
        const char* e = getenv("JX_EMBEDDED");
        embedded = e && (strcmp(e, "1") == 0 || strcmp(e, "yes") == 0 || strcmp(e, "true") == 0);
        if (const char* f = getenv("JX_FONT_FOLDER"); f && *f) fontFolder = f;
    }
};

Settings& TheSettings() {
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
