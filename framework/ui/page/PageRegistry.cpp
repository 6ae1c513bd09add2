/*
 * Keeps one process-wide, fixed-capacity list of page pointers in registration order, and locks
 * the mutex in each call. Register rejects a page that is already listed and pages past kCapacity;
 * Find returns the first page whose name matches; At returns null out of range.
 */
#include "framework/ui/page/PageRegistry.h"

#include <algorithm>

#include "framework/ui/page/ZKFpage.h"
#include "framework/ui/window/ToolkitLog.h"

namespace zkf {

PageRegistry& PageRegistry::Instance() {
    static PageRegistry registry;
    return registry;
}

bool PageRegistry::Register(ZKFpage* page) {
    std::lock_guard lock(mutex_);
    if (std::find(pages_.begin(), pages_.begin() + count_, page) != pages_.begin() + count_) return false;
    if (count_ >= kCapacity) {
        ToolkitLog("Page \"%.63s\" not registered: %d pages already", page->Name().c_str(), kCapacity);
        return false;
    }
    pages_[size_t(count_++)] = page;
    return true;
}

void PageRegistry::Unregister(ZKFpage* page) {
    std::lock_guard lock(mutex_);
    auto end = pages_.begin() + count_;
    auto it = std::find(pages_.begin(), end, page);
    if (it == end) return;
    // The pages after the removed one shift down to keep their order, and the freed last slot is
    // cleared.
    std::move(it + 1, end, it);
    pages_[size_t(--count_)] = nullptr;
}

ZKFpage* PageRegistry::Find(std::string_view name) const {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count_; ++i)
        if (pages_[size_t(i)]->Name() == name) return pages_[size_t(i)];
    return nullptr;
}

ZKFpage* PageRegistry::At(int index) const {
    std::lock_guard lock(mutex_);
    return index >= 0 && index < count_ ? pages_[size_t(index)] : nullptr;
}

int PageRegistry::Count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace zkf
