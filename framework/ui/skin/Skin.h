#pragma once
// One skin: where its image files are searched and its image cache. A skin change builds a new
// Skin and swaps it in (ActiveSkin.h), so loads still running finish on the old one.
#include <string>
#include <string_view>

#include "framework/ui/skin/SkinCache.h"

namespace zkf {

// Searched after the skin folders when the program is not the embedded edition: the
// development layout, where skins live beside the sources.
inline constexpr std::string_view kSkinDevelopmentPrefix = "VA-Zudeduzov/";
inline constexpr std::string_view kDefaultSkinName = "Default";

struct SkinLocation {
    std::string root;  // the program folder; empty = the working directory
    std::string name{kDefaultSkinName};
    bool embedded = false;
};

class Skin {
public:
    explicit Skin(SkinLocation location);
    // The default location for a skin name, with the program's embedded-edition setting.
    static SkinLocation LocationFor(std::string_view name);

    const std::string& Name() const { return location_.name; }
    const SkinLocation& Location() const { return location_; }
    // "Skins/<name>" and "Skins/Default", relative to the root.
    std::string Folder() const;
    static std::string DefaultFolder();
    // The first existing file "<prefix><folder>/<base>.<ext>" in the search order: prefixes
    // "" then the development prefix (not embedded), folders the skin's then the default one,
    // extensions png, jpg, tif. Empty when there is none or the base name is unsafe.
    std::string FindFile(std::string_view base) const;

    SkinCache& Cache() { return cache_; }

private:
    SkinLocation location_;
    SkinCache cache_;
};

// A skin name usable as one folder name; anything else (empty, a path, control characters,
// longer than 39 bytes) becomes "Default".
std::string SanitizeSkinName(std::string_view name);

}  // namespace zkf
