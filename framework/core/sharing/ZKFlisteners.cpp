/*
 * Keeps each object's subscribers in a fixed array of eight slots, allocated on the first Add, and
 * queues messages to them. used_ counts the slots ever handed out, and freed_ counts the cleared
 * slots among them. Add reuses a cleared slot before growing, and Remove clears a slot without
 * shrinking the list. The three Send methods build a header and hand it to each occupied entry
 * through ForEach, all under the one ShareLock().
 */
#include "framework/core/sharing/ZKFlisteners.h"

#include "framework/core/log/ZKFlog.h"
#include "framework/core/sharing/ShareMessage.h"

namespace zkf {

std::mutex& ShareLock() {
    // Never deleted, so the lock stays usable for the whole process.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

bool ZKFlisteners::Add(ShareSubscriber* connection, uint64_t tag) {
    std::lock_guard guard(ShareLock());
    if (!entries_) entries_ = std::make_unique<Entry[]>(kCapacity);
    int slot = -1;
    if (freed_ > 0) {
        // Scanned only when freed_ says a cleared slot exists below used_.
        for (int i = 0; i < used_ && slot < 0; ++i)
            if (entries_[i].connection == nullptr) slot = i;
        if (slot >= 0) --freed_;
    }
    if (slot < 0 && used_ < kCapacity) slot = used_++;
    if (slot < 0) {
        TheLog().Write(0, "%s: too many listeners, subscription refused", connection->ShareName());
        return false;
    }
    entries_[slot] = {connection, tag};
    return true;
}

void ZKFlisteners::Remove(ShareSubscriber* connection) {
    std::lock_guard guard(ShareLock());
    for (int i = 0; i < used_; ++i) {
        if (entries_[i].connection == connection) {
            // Zeroed in place, not compacted, so the other subscribers keep their slot numbers.
            entries_[i] = {};
            ++freed_;
            return;
        }
    }
}

template <typename Queue>
void ZKFlisteners::ForEach(Queue queue) const {
    std::lock_guard guard(ShareLock());
    for (int i = 0; i < used_; ++i)
        if (entries_[i].connection) queue(*entries_[i].connection, entries_[i].tag);
}

void ZKFlisteners::SendEvent(uint8_t value, bool force) const {
    ForEach([&](ShareSubscriber& connection, uint64_t tag) {
        ShareHeader header;
        header.type = static_cast<uint8_t>(ShareType::Event);
        header.eventValue = value;
        header.tag = tag;
        connection.Queue(header, {}, force);
    });
}

void ZKFlisteners::SendText(const std::string& text, bool force) const {
    ForEach([&](ShareSubscriber& connection, uint64_t tag) {
        ShareHeader header;
        header.type = static_cast<uint8_t>(ShareType::ParameterValue);
        // Always the full 100-byte length. Queue copies the text and leaves the rest of the slot
        // zero, and the receiver trims at the first zero.
        header.textLength = kShareTextSize;
        header.tag = tag;
        connection.Queue(header, text, force);
    });
}

void ZKFlisteners::SendVariable(const ValueWriter& writeValue, bool force) const {
    ForEach([&](ShareSubscriber& connection, uint64_t tag) {
        ShareHeader header;
        // The writer fills the value first, and type and tag are set after it so the writer cannot
        // change them.
        writeValue(header);
        header.type = static_cast<uint8_t>(ShareType::VariableValue);
        header.tag = tag;
        connection.Queue(header, {}, force);
    });
}

ZKFlisteners::Entry ZKFlisteners::At(int slot) const {
    std::lock_guard guard(ShareLock());
    if (!entries_ || slot < 0 || slot >= kCapacity) return {};
    return entries_[slot];
}

int ZKFlisteners::UsedCount() const {
    std::lock_guard guard(ShareLock());
    return used_;
}

int ZKFlisteners::FreedCount() const {
    std::lock_guard guard(ShareLock());
    return freed_;
}

}  // namespace zkf
