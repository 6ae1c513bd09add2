/*
 * A mutex-guarded map from a full image name to its shared bitmap; std::less<> lets Find look a
 * string_view up without building a string.
 */
#include "framework/ui/skin/SkinCache.h"

namespace zkf {

SkinBitmap SkinCache::Find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : it->second;
}

SkinBitmap SkinCache::Insert(std::string_view name, SkinBitmap bitmap) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = entries_.try_emplace(std::string(name), std::move(bitmap));
    // try_emplace leaves an existing entry untouched, and the passed bitmap is then dropped.
    return it->second;
}

void SkinCache::Clear() {
    std::map<std::string, SkinBitmap, std::less<>> old;
    {
        std::lock_guard lock(mutex_);
        // The entries are swapped out under the lock, so their bitmaps are released after
        // unlocking, when old goes out of scope.
        old.swap(entries_);
    }
}

size_t SkinCache::Size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace zkf
