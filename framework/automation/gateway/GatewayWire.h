#pragma once
// The gateway CPU's wire records: 64-byte command requests and replies on the command channel,
// TxPDO records sent on the data channel and the boot loader's start and end requests. Where
// the firmware leaves a reply field's place open, the layout here is the one the simulator in
// tests/peers/sim_gateway.py follows; its header is the written reference of the protocol.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zkf::gwx {

static_assert(std::endian::native == std::endian::little, "wire fields are copied as host integers");

inline constexpr uint16_t kCommandPort = 50000;
inline constexpr uint16_t kDataPort = 50001;
inline constexpr size_t kFrameSize = 64;
inline constexpr uint32_t kSdoWriteMaxData = kFrameSize - 12;  // data from offset 12
inline constexpr uint32_t kSdoReadMaxData = kFrameSize - 4;    // data from offset 4

enum Command : uint32_t {
    kVersion = 0,
    kNodeSetup = 1,
    kSdoWrite = 2,
    kSdoRead = 3,
    kStartLines = 4,
    kStartStep = 5,
    kStartLineSetup = 6,
    kStatus = 7,
    kNodeError = 8,
    kLine3Setup = 9,
    kRegisterRxPdo = 10,
    kStartLine3 = 11,
    kLine3Mode = 12,
    kWatchdog = 13,
    kLineSetup = 15,
    kReset = 16,
    kShutdown = 25,
    kOperational = 30,
};

// One 64-byte frame, zero-filled, with little-endian field access (the host is little-endian
// and the fields are unaligned, so they are copied rather than cast).
struct Frame {
    uint8_t bytes[kFrameSize] = {};

    void U8(size_t at, uint8_t v) { bytes[at] = v; }
    void U16(size_t at, uint16_t v) { std::memcpy(bytes + at, &v, sizeof v); }
    void U32(size_t at, uint32_t v) { std::memcpy(bytes + at, &v, sizeof v); }
    uint8_t U8(size_t at) const { return bytes[at]; }
    uint16_t U16(size_t at) const {
        uint16_t v;
        std::memcpy(&v, bytes + at, sizeof v);
        return v;
    }
    uint32_t U32(size_t at) const {
        uint32_t v;
        std::memcpy(&v, bytes + at, sizeof v);
        return v;
    }
    int32_t I32(size_t at) const { return static_cast<int32_t>(U32(at)); }
};
static_assert(sizeof(Frame) == kFrameSize);

Frame Request(uint32_t code);

// ---- Requests with arguments ----
struct NodeSetup {
    uint8_t line = 0;
    uint8_t node = 0;
    uint8_t descriptor[8] = {};
    uint8_t flags = 0;
    uint16_t guardTime = 0;
    uint8_t lifeFactor = 0;
    uint16_t times[4] = {};  // offsets 22, 24, 26, 28
    uint8_t last = 0;        // offset 30
};
Frame NodeSetupRequest(const NodeSetup& setup);
// False when size does not fit the request (more than 52 data bytes).
bool SdoWriteRequest(Frame& out, uint8_t line, uint8_t node, uint16_t index, uint8_t subIndex, uint32_t size,
                     const void* data);
Frame SdoReadRequest(uint8_t line, uint8_t node, uint16_t index, uint8_t subIndex, uint8_t size);
Frame StartStepRequest();
Frame NodeErrorRequest(uint8_t line);
Frame Line3SetupRequest(const uint8_t nodes[8]);
Frame RegisterRxPdoRequest(uint8_t sequence, uint8_t line, uint8_t node, uint8_t pdo);
Frame Line3ModeRequest();
Frame WatchdogRequest(bool on);
Frame LineSetupRequest(bool line0, bool line1);
Frame ResetRequest();
Frame ShutdownRequest();
Frame OperationalRequest();

// ---- Replies (byte 0 = 0: success) ----
struct VersionReply {
    uint32_t cpu = 0;  // u32 at 4
    uint32_t can = 0;  // u32 at 8
};
VersionReply ReadVersionReply(const Frame& reply);

struct StatusReply {
    uint8_t state = 0;         // byte 1: 2 = still working; 0, 1, 3, 8 = done
    uint32_t line0Status = 0;  // u32 at 4
    uint32_t line1Status = 0;  // u32 at 8
};
StatusReply ReadStatusReply(const Frame& reply);
inline constexpr uint32_t kLineNodeProblem = 0x20;
inline bool IsStatusDone(uint8_t state) {
    return state == 0 || state == 1 || state == 3 || state == 8;
}

struct NodeErrorReply {
    uint8_t line = 0;         // byte 4
    uint32_t flags = 0;       // u32 at 8
    uint8_t node = 0;         // byte 16
    uint8_t module = 0;       // byte 17
    int32_t level[3] = {};    // i32 at 20, 24, 28
    int32_t errWarn[5] = {};  // i32 at 32 .. 48
};
NodeErrorReply ReadNodeErrorReply(const Frame& reply);
inline constexpr uint32_t kNoDevices = 0x4;
inline constexpr uint32_t kNodeGuardingLost = 0x40;
inline constexpr uint32_t kUnexpectedPreoperational = 0x200;
inline constexpr uint32_t kNodeFailed = 0x400;

// The data of an SDO read: at most what was asked, what the reply says it holds and what the
// frame has room for. Returns the count copied into buffer.
uint32_t ReadSdoReply(const Frame& reply, uint32_t requested, void* buffer);

// ---- Data channel, host to gateway ----
#pragma pack(push, 1)
struct TxPdoRecord {
    uint8_t code = 0x62;
    uint8_t length = 0x0E;
    uint8_t line = 0;
    uint8_t node = 0;
    uint8_t pdo = 0;  // 1-8
    uint8_t size = 8;
    uint8_t reserved[2] = {};
    uint64_t value = 0;
};
#pragma pack(pop)
static_assert(sizeof(TxPdoRecord) == 16);
static_assert(offsetof(TxPdoRecord, value) == 8);

// ---- Boot loader exchange (data port of a CPU in its boot loader) ----
inline constexpr uint32_t kModeCpu = 14;
inline constexpr uint32_t kModeCan = 42;
inline constexpr uint32_t kModeNode = 48;
inline constexpr uint32_t kEndCpu = 37;
inline constexpr uint32_t kEndOther = 43;
inline constexpr uint8_t kLastBlockEcho = 254;
Frame FirmwareStartRequest(uint32_t mode, uint32_t lines, uint8_t line, uint8_t node, uint8_t last);
Frame FirmwareEndRequest(uint32_t mode, uint32_t checksum);

}  // namespace zkf::gwx
