// Feeds arbitrary bytes to a sharing link's message reader and dispatch, as the
// server end (first byte even) or as a client end with subscriptions (odd).
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/sharing/ShareMessage.h"
#include "framework/core/sharing/ShareRegistry.h"
#include "framework/core/sharing/ZKFshare.h"
#include "framework/core/sharing/ZKFshvar.h"

#include <atomic>
#include <cstdint>
#include <cstring>

using namespace zkf;

namespace {

// Storage behind the two parameters that the registry exports and the client side subscribes to.
int32_t speed = 0;
char mode[64] = {};
ZKFparm speedParm("FuzzShare.Speed", 0, 10, 1000, &speed, 0, "%d");
ZKFparm modeParm("FuzzShare.Mode", "idle", mode, 0, "%s");

// Keeps its value in an atomic: WriteValue puts it into an outgoing header's value field, and
// ReadValue stores the value field of an incoming header.
class FuzzVariable : public ZKFshvar {
public:
    FuzzVariable(const char* name, bool twoWay) : ZKFshvar(name, 1, 4, twoWay) {}
    void WriteValue(ShareHeader& message) const override { message.value = value_.load(); }
    void ReadValue(const ShareHeader& message) override { value_ = message.value; }

private:
    std::atomic<uint64_t> value_{0};
};

void SetUpOnce() {
    // Runs once per process. It installs hooks that do nothing and a zero disconnect pause, then
    // registers both parameters, two shared variables and the event "start", so that incoming
    // messages can name real targets.
    static bool done = [] {
        ZKFshare::SetHooks({[](intptr_t, intptr_t) {}, [](int, uint32_t, const std::string&) {}});
        ZKFshare::SetDisconnectPause(std::chrono::milliseconds(0));
        ShareRegistry& registry = ShareRegistry::Instance();
        registry.ExportParameter(speedParm, false);
        registry.ExportParameter(modeParm, true);
        (new FuzzVariable("counter", false))->Register();
        (new FuzzVariable("setpoint", true))->Register();
        registry.AddEvent("start", 5);
        return true;
    }();
    (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetUpOnce();
    if (size == 0) return 0;
    // The low bit of the first byte picks the side and is then dropped from the input.
    const bool serverSide = (data[0] & 1) == 0;
    ++data;
    --size;

    // Static, so the variables outlive each run's link, which subscribes them by reference.
    static FuzzVariable localCounter("local", false);
    static FuzzVariable localSetpoint("local2", true);
    ZKFshare link;
    // A client link subscribes to every registered name before PrepareForMessages, so dispatch has
    // subscriptions to match replies against.
    if (!serverSide) {
        link.SetupClient("fuzz", 0, true, 1);
        link.SubscribeParameter(speedParm);
        link.SubscribeVariable(localCounter, "counter", false);
        link.SubscribeParameter(modeParm);
        link.SubscribeVariable(localSetpoint, "setpoint", true);
        link.SubscribeEvent("start", 7);
    }
    link.PrepareForMessages(serverSide);

    size_t offset = 0;
    // Hands out exactly length bytes from the input or returns -1 when fewer remain; offset never
    // exceeds size, so size - offset cannot wrap.
    const ShareReceive receive = [&](void* buffer, int32_t length) -> int32_t {
        if (length < 0 || size - offset < static_cast<size_t>(length)) return -1;
        memcpy(buffer, data + offset, static_cast<size_t>(length));
        offset += static_cast<size_t>(length);
        return length;
    };
    ShareMessage message;
    // Reads until the input is closed or idle; only a complete message is dispatched, and any
    // other result moves on to the next read.
    for (;;) {
        ShareReadResult result = ReadShareMessage(receive, message);
        if (result == ShareReadResult::Closed || result == ShareReadResult::Idle) break;
        if (result == ShareReadResult::Message) link.HandleMessage(message);
    }
    return 0;
}
