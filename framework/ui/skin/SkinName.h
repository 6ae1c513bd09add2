#pragma once
// The skin-image name grammar: "Base[w,h]#AARRGGBB(x,y)", parts joined by "+" into a composite
// whose first part is the ground. Names reach the loader from code, layout files and the
// printer, so each modifier is validated; a refused one is dropped and reported in `problems`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gfx/Geometry.h"

namespace zkf {

constexpr int kMaxSkinBox = 4096;         // largest side a [w,h] box may ask for
constexpr int kMaxSkinOffset = 16384;     // largest |x| or |y| of a composite part
constexpr size_t kMaxSkinBaseName = 200;  // longer base names are refused

struct SkinImageName {
    std::string base;                   // up to the first '[', '#' or '('
    bool baseSafe = false;              // a relative path inside a skin folder
    std::optional<plat::Size> box;      // [w,h]: fit into w x h
    std::optional<uint32_t> recolour;   // #AARRGGBB
    std::optional<plat::Point> at;      // (x,y): placement inside a composite
    std::vector<std::string> problems;  // what was refused, for the log
};

SkinImageName ParseSkinImageName(std::string_view part);

inline bool IsCompositeName(std::string_view name) {
    return name.find('+') != std::string_view::npos;
}
// The parts of a composite, empty parts left out.
std::vector<std::string_view> SplitCompositeName(std::string_view name);

// True for a name that stays inside the skin folder: not empty, not absolute, no ".."
// component, no backslash or control character.
bool IsSafeBaseName(std::string_view base);

}  // namespace zkf
