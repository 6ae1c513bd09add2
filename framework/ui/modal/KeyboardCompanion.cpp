/*
 * Keeps a process-wide map from parameter address to companion page, guarded by one mutex, so
 * pairing and lookup may come from any thread.
 */
#include "framework/ui/modal/KeyboardCompanion.h"

#include <map>
#include <mutex>

namespace zkf {

namespace {

struct Companions {
    std::mutex mutex;
    // Keyed by address: each parameter object has its own pairing.
    std::map<const ZKFparm*, ZKFpage*> pages;
};

Companions& TheCompanions() {
    static Companions* companions = new Companions;  // parameters outlive every static order
    return *companions;
}

}  // namespace

void SetKeyboardCompanion(const ZKFparm& parameter, ZKFpage* page) {
    Companions& c = TheCompanions();
    std::lock_guard lock(c.mutex);
    // Pairing again replaces the previous page.
    if (page)
        c.pages[&parameter] = page;
    else
        c.pages.erase(&parameter);
}

ZKFpage* KeyboardCompanion(const ZKFparm& parameter) {
    Companions& c = TheCompanions();
    std::lock_guard lock(c.mutex);
    auto it = c.pages.find(&parameter);
    return it == c.pages.end() ? nullptr : it->second;
}

}  // namespace zkf
