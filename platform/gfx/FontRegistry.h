#pragma once
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/gfx/Font.h"

namespace plat {

// Finds faces through fontconfig (system fonts plus private files added from a skin) and
// opens them with FreeType. One instance per process.
class FontRegistry {
public:
    static FontRegistry& Instance();

    // Makes a font file usable by face name for this process only. A file added before is not
    // added again (every skin change loads the skin's fonts anew).
    bool AddPrivateFontFile(const std::string& path);
    // Faces the private files give.
    int PrivateFaceCount();
    // The best match for the face and weight; null when no font at all can be opened. Heights
    // and widths beyond 2048 pixels either way are limited to that (and logged).
    FontPtr CreateFont(const FontRequest& request);

    // Held around every FreeType call.
    static std::mutex& TextMutex();

private:
    FontRegistry();
    ~FontRegistry() = delete;
    bool Match(const FontRequest& wanted, std::string& file, int& index, bool& synthesizeBold, bool& synthesizeItalic);

    std::mutex fcMutex_;
    std::set<std::string> privateFiles_;  // as added, made absolute
    void* library_ = nullptr;             // FT_Library
};

}  // namespace plat
