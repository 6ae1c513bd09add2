#pragma once
// The process-wide list of pages in registration order (static construction order of the pages).
#include <array>
#include <mutex>
#include <string_view>

namespace zkf {

class ZKFpage;

class PageRegistry {
public:
    static constexpr int kCapacity = 64;

    static PageRegistry& Instance();

    // False (and logged) when the registry is full or the page is already in it.
    bool Register(ZKFpage* page);
    void Unregister(ZKFpage* page);
    // The first page of that name (exact, case-sensitive), or null.
    ZKFpage* Find(std::string_view name) const;
    // Registration order; null past the last page.
    ZKFpage* At(int index) const;
    int Count() const;

private:
    PageRegistry() = default;

    mutable std::mutex mutex_;
    std::array<ZKFpage*, kCapacity> pages_{};
    int count_ = 0;
};

}  // namespace zkf
