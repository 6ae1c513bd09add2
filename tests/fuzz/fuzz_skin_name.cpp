// Skin-image names reach the loader from layout files and the printer: any bytes are parsed,
// and the parts of a composite, without leaving the skin folder or overflowing anything.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/ui/skin/SkinName.h"

namespace {

// True when some '/'-separated part is "..": the only way a relative name leaves its folder.
bool ClimbsOut(std::string_view path) {
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    for (std::string_view part : zkf::SplitCompositeName(name)) {
        const zkf::SkinImageName parsed = zkf::ParseSkinImageName(part);
        if (parsed.baseSafe &&
            (ClimbsOut(parsed.base) || parsed.base.front() == '/' || parsed.base.find('\\') != std::string::npos))
            __builtin_trap();
        if (parsed.box && (parsed.box->width < 1 || parsed.box->width > zkf::kMaxSkinBox || parsed.box->height < 1 ||
                           parsed.box->height > zkf::kMaxSkinBox))
            __builtin_trap();
        if (part.find('+') != std::string_view::npos) __builtin_trap();
    }
    return 0;
}
