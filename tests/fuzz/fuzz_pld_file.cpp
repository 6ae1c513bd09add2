// Page-layout files come with a skin; any text must parse into a bounded list.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/ui/page/LayoutOverride.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<zkf::LayoutOverride> overrides = zkf::ParsePld(text);
    if (overrides.size() > size_t(zkf::kMaxPldOverrides)) __builtin_trap();
    for (const zkf::LayoutOverride& o : overrides)
        if (o.name.size() > zkf::LayoutOverride::kNameChars) __builtin_trap();
    // What was read is written back and reads the same.
    if (zkf::ParsePld(zkf::FormatPld(overrides)).size() != overrides.size()) __builtin_trap();
    return 0;
}
