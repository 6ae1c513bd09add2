/*
 * Builds the zero-filled 64-byte request frames of the command channel and the boot loader, and
 * reads replies back into structs. Command requests start from Request, which puts the code in the
 * first u32, then write fields at fixed offsets; any byte not written stays zero. The reply
 * readers only pick fields and never look at the success byte 0, so that test is left to the
 * caller.
 */
#include "framework/automation/gateway/GatewayWire.h"

#include <algorithm>

namespace zkf::gwx {

Frame Request(uint32_t code) {
    Frame f;
    f.U32(0, code);
    return f;
}

Frame NodeSetupRequest(const NodeSetup& s) {
    Frame f = Request(kNodeSetup);
    f.U8(4, s.line);
    f.U8(5, s.node);
    f.U8(6, 1);
    // The 8-byte descriptor fills bytes 7-14, right up to flags at 15; bytes 18-19 and 21 stay
    // zero.
    std::memcpy(f.bytes + 7, s.descriptor, sizeof s.descriptor);
    f.U8(15, s.flags);
    f.U16(16, s.guardTime);
    f.U8(20, s.lifeFactor);
    for (int k = 0; k < 4; ++k) f.U16(22 + 2 * k, s.times[k]);
    f.U8(30, s.last);
    return f;
}

bool SdoWriteRequest(Frame& f, uint8_t line, uint8_t node, uint16_t index, uint8_t subIndex, uint32_t size,
                     const void* data) {
    // Rejects more than 52 data bytes, or a missing buffer with data, leaving out untouched; size
    // 0 with null data passes. The limit also keeps the u8 cast below lossless.
    if (size > kSdoWriteMaxData || (size > 0 && !data)) return false;
    f = Request(kSdoWrite);
    f.U8(4, line);
    f.U8(5, node);
    f.U16(6, index);
    f.U8(8, subIndex);
    f.U8(9, static_cast<uint8_t>(size));
    if (size > 0) std::memcpy(f.bytes + 12, data, size);
    return true;
}

Frame SdoReadRequest(uint8_t line, uint8_t node, uint16_t index, uint8_t subIndex, uint8_t size) {
    Frame f = Request(kSdoRead);
    f.U8(4, line);
    f.U8(5, node);
    f.U16(6, index);
    f.U8(8, subIndex);
    f.U8(9, size);
    return f;
}

Frame StartStepRequest() {
    Frame f = Request(kStartStep);
    f.U8(4, 0);
    f.U8(5, 3);
    return f;
}

Frame NodeErrorRequest(uint8_t line) {
    Frame f = Request(kNodeError);
    f.U8(4, line);
    return f;
}

Frame Line3SetupRequest(const uint8_t nodes[8]) {
    Frame f = Request(kLine3Setup);
    f.U16(4, 250);
    f.U16(6, 1000);
    f.U8(8, 4);
    for (int k = 0; k < 8; ++k) {
        // Each slot gives a used flag at 9+k and the node at 17+k: nodes {5,0,...} sets byte 9 to
        // 1 and byte 17 to 5, leaving bytes 10 and 18 zero.
        f.U8(9 + k, nodes[k] != 0 ? 1 : 0);
        f.U8(17 + k, nodes[k]);
    }
    return f;
}

Frame RegisterRxPdoRequest(uint8_t sequence, uint8_t line, uint8_t node, uint8_t pdo) {
    Frame f = Request(kRegisterRxPdo);
    f.U8(4, sequence);
    f.U8(5, 1);
    f.U8(6, line);
    f.U8(7, node);
    f.U8(8, pdo);
    f.U8(9, 0);
    f.U8(10, 14);
    f.U16(12, 0);
    return f;
}

Frame Line3ModeRequest() {
    Frame f = Request(kLine3Mode);
    f.U8(4, 0);
    f.U8(5, 1);
    return f;
}

Frame WatchdogRequest(bool on) {
    Frame f = Request(kWatchdog);
    f.U32(4, 1000);
    f.U32(8, on ? 33 : 0);
    f.U32(12, on ? 250 : 0);
    return f;
}

Frame LineSetupRequest(bool line0, bool line1) {
    Frame f = Request(kLineSetup);
    f.U8(4, line0 ? 1 : 0);
    f.U8(5, line1 ? 1 : 0);
    f.U16(6, 500);
    f.U16(8, 500);
    return f;
}

Frame ResetRequest() {
    Frame f = Request(kReset);
    f.U32(4, 0xFFFFFFEFu);
    return f;
}

Frame ShutdownRequest() {
    Frame f = Request(kShutdown);
    f.U32(4, 2);
    return f;
}

Frame OperationalRequest() {
    Frame f = Request(kOperational);
    f.U32(4, 1);
    return f;
}

VersionReply ReadVersionReply(const Frame& r) {
    return {r.U32(4), r.U32(8)};
}

StatusReply ReadStatusReply(const Frame& r) {
    return {r.U8(1), r.U32(4), r.U32(8)};
}

NodeErrorReply ReadNodeErrorReply(const Frame& r) {
    NodeErrorReply e;
    e.line = r.U8(4);
    e.flags = r.U32(8);
    e.node = r.U8(16);
    e.module = r.U8(17);
    for (int k = 0; k < 3; ++k) e.level[k] = r.I32(20 + 4 * k);
    for (int k = 0; k < 5; ++k) e.errWarn[k] = r.I32(32 + 4 * k);
    return e;
}

uint32_t ReadSdoReply(const Frame& r, uint32_t requested, void* buffer) {
    // Smallest of the asked count, the reply's byte 1 and 60: asking 8 when the reply holds 4
    // copies 4. A null buffer still returns the count.
    uint32_t count = std::min({requested, static_cast<uint32_t>(r.U8(1)), kSdoReadMaxData});
    if (count > 0 && buffer) std::memcpy(buffer, r.bytes + 4, count);
    return count;
}

Frame FirmwareStartRequest(uint32_t mode, uint32_t lines, uint8_t line, uint8_t node, uint8_t last) {
    // No command code here: the mode takes the first u32, and line, node and last are written only
    // in node mode.
    Frame f;
    f.U32(0, mode);
    f.U32(4, lines);
    if (mode == kModeNode) {
        f.U8(8, line);
        f.U8(9, node);
        f.U8(10, last);
    }
    return f;
}

Frame FirmwareEndRequest(uint32_t mode, uint32_t checksum) {
    Frame f;
    // Only the CPU mode gets its own end code; any other mode shares the second.
    f.U32(0, mode == kModeCpu ? kEndCpu : kEndOther);
    f.U32(4, checksum);
    return f;
}

}  // namespace zkf::gwx
