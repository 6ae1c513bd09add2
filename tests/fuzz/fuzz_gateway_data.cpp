// Arbitrary bytes as a gateway CPU's data-channel packet and as command replies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/automation/gateway/DataPacket.h"
#include "framework/automation/gateway/GatewayWire.h"

using namespace zkf::gwx;

namespace {

// The sink aborts when the parser hands it an RX PDO record numbered outside 1..8 or shorter than
// kMinRxPdo.
struct Checking : DataPacketSink {
    void OnRxPdo(const RxPdoWireRecord& p, size_t, size_t length) override {
        if (p.pdo < 1 || p.pdo > 8 || length < kMinRxPdo) std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Checking sink;
    // The input is cut to kPacketBuffer bytes, so the parser never sees more than one buffer.
    ParseDataPacket(data, size < kPacketBuffer ? size : kPacketBuffer, sink);

    Frame reply;
    // Only the first kFrameSize input bytes go into the frame, and all four reply readers then
    // read that same frame.
    std::memcpy(reply.bytes, data, size < kFrameSize ? size : kFrameSize);
    ReadVersionReply(reply);
    ReadStatusReply(reply);
    ReadNodeErrorReply(reply);
    uint8_t buffer[17];
    // The asked size is 0..79; for example, data[0] = 200 gives 40.
    const uint32_t asked = size > 0 ? data[0] % 80 : 0;
    uint8_t big[80];
    // Requests up to 17 bytes use the 17-byte buffer and larger ones use the 80-byte one. The
    // reader must never report more bytes than were asked for.
    if (ReadSdoReply(reply, asked, asked <= sizeof buffer ? buffer : big) > asked) std::abort();
    return 0;
}
