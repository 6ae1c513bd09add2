/*
 * Keeps the program-wide current set behind one mutex. Current hands out a shared pointer, so a
 * set replaced by SetCurrent lives on while any caller still holds it.
 */
#include "framework/ui/draw/FontSlots.h"

#include <mutex>

namespace zkf {

namespace {

std::mutex& CurrentMutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

std::shared_ptr<const FontSlots>& CurrentSlots() {
    static auto* slots = new std::shared_ptr<const FontSlots>(std::make_shared<FontSlots>());
    return *slots;
}

}  // namespace

std::shared_ptr<const FontSlots> FontSlots::Current() {
    std::lock_guard lock(CurrentMutex());
    return CurrentSlots();
}

void FontSlots::SetCurrent(std::shared_ptr<const FontSlots> slots) {
    // A null set becomes an empty one, keeping Current never null.
    if (!slots) slots = std::make_shared<FontSlots>();
    std::lock_guard lock(CurrentMutex());
    CurrentSlots().swap(slots);
}

}  // namespace zkf
