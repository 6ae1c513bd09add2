#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zkf {

struct ShareHeader;

// A link as its subscriptions see it: it queues what changed for its peer.
class ShareSubscriber {
public:
    // A subscriber that is not live yet gets the message only when forced.
    virtual void Queue(const ShareHeader& header, const std::string& text, bool force) = 0;
    virtual const char* ShareName() const = 0;

protected:
    ~ShareSubscriber() = default;
};

// The links subscribed to one object (a parameter, a shared variable or an event),
// each with the tag under which the subscriber knows the object. Every change of the
// object is queued to each live subscriber.
//
// All lists share ShareLock(): senders walk a list under it, and a link leaves every
// list under it before it is destroyed, so no send reaches a dead link.
class ZKFlisteners {
public:
    static constexpr int kCapacity = 8;

    // Puts a variable's current value into an outgoing message; runs with ShareLock() held.
    using ValueWriter = std::function<void(ShareHeader& message)>;

    struct Entry {
        ShareSubscriber* connection = nullptr;
        uint64_t tag = 0;
    };

    ZKFlisteners() = default;
    ZKFlisteners(const ZKFlisteners&) = delete;
    ZKFlisteners& operator=(const ZKFlisteners&) = delete;

    // Takes the first freed slot, else the next unused one; a ninth subscriber is
    // refused (false) and logged.
    bool Add(ShareSubscriber* connection, uint64_t tag);
    // Clears the first entry of that connection.
    void Remove(ShareSubscriber* connection);

    // Queues an event (type 12), a parameter's display text (type 11) or a variable's
    // value (type 10) to every subscriber; one that is not live yet gets it only when forced.
    void SendEvent(uint8_t value, bool force = false) const;
    void SendText(const std::string& text, bool force = false) const;
    void SendVariable(const ValueWriter& writeValue, bool force = false) const;

    // For tests and diagnostics.
    Entry At(int slot) const;
    int UsedCount() const;
    int FreedCount() const;

private:
    template <typename Queue>
    void ForEach(Queue queue) const;

    std::unique_ptr<Entry[]> entries_;  // allocated zero-filled with the first entry
    uint8_t used_ = 0;
    uint8_t freed_ = 0;
};

// Guards every listener list and the sharing registries.
std::mutex& ShareLock();

}  // namespace zkf
