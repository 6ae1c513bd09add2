/*
 * Enters the variable under its name in the ShareRegistry instance at most once, and on
 * destruction removes it only if it was registered.
 */
#include "framework/core/sharing/ZKFshvar.h"

#include "framework/core/sharing/ShareRegistry.h"

namespace zkf {

ZKFshvar::ZKFshvar(const char* name, uint8_t kind, uint8_t type, bool twoWay)
    : name_(name ? name : ""), kind_(kind), type_(type), twoWay_(twoWay) {}

ZKFshvar::~ZKFshvar() {
    if (registered_) ShareRegistry::Instance().RemoveVariable(name_, *this);
}

void ZKFshvar::Register() {
    if (registered_) return;
    registered_ = true;
    ShareRegistry::Instance().AddVariable(name_, *this);
}

}  // namespace zkf
