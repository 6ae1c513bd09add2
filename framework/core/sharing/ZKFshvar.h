#pragma once

#include <cstdint>
#include <string>

#include "framework/core/sharing/ZKFlisteners.h"

namespace zkf {

struct ShareHeader;

// A variable that linked programs can subscribe to. A concrete variable decides how
// its value travels in the 8-byte value field of a message and keeps that value safe
// to read and write from the link threads.
class ZKFshvar {
public:
    ZKFshvar(const char* name, uint8_t kind, uint8_t type, bool twoWay);
    virtual ~ZKFshvar();
    ZKFshvar(const ZKFshvar&) = delete;
    ZKFshvar& operator=(const ZKFshvar&) = delete;

    // Put the current value into an outgoing message. Called with ShareLock() held:
    // it must not send or subscribe.
    virtual void WriteValue(ShareHeader& message) const = 0;
    // Take the value from an incoming message (on a link's thread).
    virtual void ReadValue(const ShareHeader& message) = 0;

    // Enters the variable into the registry under its name, so peers can subscribe.
    void Register();
    // Pushes the current value to every subscriber.
    void Changed(bool force = false) const {
        listeners_.SendVariable([this](ShareHeader& message) { WriteValue(message); }, force);
    }

    const std::string& Name() const { return name_; }
    void SetName(const std::string& name) { name_ = name; }
    uint8_t Kind() const { return kind_; }
    uint8_t Type() const { return type_; }
    bool IsTwoWay() const { return twoWay_; }
    bool IsRegistered() const { return registered_; }
    ZKFlisteners& Listeners() { return listeners_; }

private:
    ZKFlisteners listeners_;
    std::string name_;
    uint8_t kind_ = 0;
    uint8_t type_ = 0;
    bool twoWay_ = false;
    bool registered_ = false;
};

}  // namespace zkf
