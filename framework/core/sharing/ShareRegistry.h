#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/core/sharing/ZKFlisteners.h"

namespace zkf {

class ZKFparm;
class ZKFshvar;

// The process-wide tables of what this program shares: shared variables by name,
// events by name and id, and exported parameters. Filled before the links start.
// Every parameter that has subscribers gets one listener list here, fed by the
// parameter's change notifications.
class ShareRegistry {
public:
    struct ExportedParameter {
        ZKFparm* parm = nullptr;
        bool twoWay = false;
    };

    static ShareRegistry& Instance();

    // The registry only keeps the variable for the links that look it up by name.
    void AddVariable(const std::string& name, ZKFshvar& variable);
    // Removes the entry only while it still is that variable.
    void RemoveVariable(const std::string& name, const ZKFshvar& variable);
    ZKFshvar* FindVariable(const std::string& name) const;

    void AddEvent(const std::string& name, uint32_t id);
    // True and the id when the event is registered.
    bool FindEvent(const std::string& name, uint32_t& id) const;
    bool HasEventId(uint32_t id) const;
    // The subscribers of the event with that id (the panel widget of that id).
    ZKFlisteners& EventListeners(uint32_t id);
    // Called where the event happens: queues it to every live subscriber.
    void SendEvent(uint32_t id, uint8_t value);

    // Peers may subscribe to an exported parameter by its name.
    void ExportParameter(ZKFparm& parm, bool twoWay);
    bool FindParameter(const std::string& name, ExportedParameter& out) const;
    // The parameter's subscribers; the first call hooks the parameter's changes.
    ZKFlisteners& ParameterListeners(ZKFparm& parm);

private:
    ShareRegistry() = default;

    std::map<std::string, ZKFshvar*> variables_;
    std::map<std::string, uint32_t> events_;
    std::map<uint32_t, std::unique_ptr<ZKFlisteners>> eventListeners_;
    std::map<std::string, ExportedParameter> parameters_;
    std::map<ZKFparm*, std::unique_ptr<ZKFlisteners>> parameterListeners_;
};

}  // namespace zkf
