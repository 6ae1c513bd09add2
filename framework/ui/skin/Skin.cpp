/*
 * Builds skin locations and finds image files. The constructor passes its name through
 * SanitizeSkinName, so Folder() names one folder under "Skins/". FindFile tries roots, prefixes,
 * folders and extensions in nested order and returns the first regular file it finds.
 */
#include "framework/ui/skin/Skin.h"

#include <filesystem>
#include <system_error>

#include "framework/core/application/SystemHelpers.h"
#include "framework/ui/skin/SkinLog.h"
#include "framework/ui/skin/SkinName.h"

namespace zkf {

std::string SanitizeSkinName(std::string_view name) {
    // Requires 1 to 39 bytes, no slash, not "." or "..", and IsSafeBaseName's checks; %.40s caps
    // how much of a refused name is echoed to the log.
    const bool usable = !name.empty() && name.size() <= 39 && name != "." && name != ".." &&
                        name.find('/') == std::string_view::npos && IsSafeBaseName(name);
    if (usable) return std::string(name);
    SkinLog("Skin name \"%.40s\" not usable, using \"Default\"", std::string(name).c_str());
    return std::string(kDefaultSkinName);
}

Skin::Skin(SkinLocation location) : location_(std::move(location)) {
    location_.name = SanitizeSkinName(location_.name);
}

SkinLocation Skin::LocationFor(std::string_view name) {
    return SkinLocation{"", std::string(name), IsEmbeddedEdition()};
}

std::string Skin::Folder() const {
    return "Skins/" + location_.name;
}

std::string Skin::DefaultFolder() {
    return "Skins/" + std::string(kDefaultSkinName);
}

std::string Skin::FindFile(std::string_view base) const {
    if (!IsSafeBaseName(base)) return {};
    // An empty root leaves every probed path relative to the working directory.
    const std::string root = location_.root.empty() ? std::string() : location_.root + "/";
    const std::string folders[] = {Folder(), DefaultFolder()};
    // The embedded edition probes only the unprefixed folders.
    const int prefixCount = location_.embedded ? 1 : 2;
    for (int p = 0; p < prefixCount; ++p) {
        const std::string prefix = p == 0 ? std::string() : std::string(kSkinDevelopmentPrefix);
        for (int f = 0; f < 2; ++f) {
            // Skips the default folder when the skin is Default itself, so no path is probed
            // twice.
            if (f == 1 && folders[1] == folders[0]) continue;
            for (const char* ext : {"png", "jpg", "tif"}) {
                std::string path = root + prefix + folders[f] + "/" + std::string(base) + "." + ext;
                std::error_code ec;
                // The error_code overload makes a filesystem error count as not found instead of
                // throwing.
                if (std::filesystem::is_regular_file(path, ec)) return path;
            }
        }
    }
    return {};
}

}  // namespace zkf
