/*
 * Holds the single marker object whose address AddMessage compares against to register an any-unit
 * template; AddMessage calls none of its methods.
 */
#include "framework/core/messages/MessageUnit.h"

namespace zkf {

namespace {

class AnyUnitMarker final : public MessageUnit {
public:
    uint32_t MessageUnitId() const override { return 0xFFFFFFFF; }
    const char* MessageUnitName() const override { return nullptr; }
    const char* MessageAxisName(int32_t) const override { return nullptr; }
};

}  // namespace

const MessageUnit* MessageUnit::Any() {
    static const AnyUnitMarker marker;
    return &marker;
}

}  // namespace zkf
