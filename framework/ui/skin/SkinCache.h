#pragma once
// The skin-image cache: decoded, fitted and recoloured images by their full name (modifiers
// included), so each name is searched and decoded once. Any thread may use it.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "framework/ui/skin/SkinBitmap.h"

namespace zkf {

class SkinCache {
public:
    // Null when the name is not cached.
    SkinBitmap Find(std::string_view name) const;
    // Keeps the first bitmap stored under a name, so two threads that loaded the same name at
    // once end up sharing one; returns the bitmap kept.
    SkinBitmap Insert(std::string_view name, SkinBitmap bitmap);
    // Drops every entry; bitmaps still held elsewhere stay alive with their holders.
    void Clear();
    size_t Size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, SkinBitmap, std::less<>> entries_;  // byte-wise order
};

}  // namespace zkf
