/*
 * Holds the process-wide skin and theme behind one mutex and hands out shared pointers, so a
 * reader's copy stays alive across a swap.
 */
#include "framework/ui/skin/ActiveSkin.h"

#include <mutex>
#include <utility>

namespace zkf {

namespace {

struct Active {
    std::mutex mutex;
    std::shared_ptr<Skin> skin;
    std::shared_ptr<const SkinTheme> theme;
};

Active& TheActive() {
    // Allocated once and never deleted, so it stays usable during static destruction.
    static Active* active = new Active();
    return *active;
}

}  // namespace

std::shared_ptr<Skin> ActiveSkin() {
    Active& active = TheActive();
    std::lock_guard lock(active.mutex);
    // The default skin is made on first request, so the result is never null.
    if (!active.skin) active.skin = std::make_shared<Skin>(Skin::LocationFor(kDefaultSkinName));
    return active.skin;
}

std::shared_ptr<const SkinTheme> ActiveTheme() {
    Active& active = TheActive();
    std::lock_guard lock(active.mutex);
    return active.theme;
}

void SetActiveSkin(std::shared_ptr<Skin> skin, std::shared_ptr<const SkinTheme> theme) {
    Active& active = TheActive();
    std::shared_ptr<Skin> oldSkin;
    std::shared_ptr<const SkinTheme> oldTheme;
    {
        std::lock_guard lock(active.mutex);
        // Both are swapped in one critical section, so no reader gets a new skin with the old
        // theme.
        oldSkin = std::exchange(active.skin, std::move(skin));
        oldTheme = std::exchange(active.theme, std::move(theme));
    }
    // The old pair is released here, outside the lock.
}

}  // namespace zkf
