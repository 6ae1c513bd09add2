#pragma once
// The records of one data-channel packet from a gateway CPU, checked and decoded without any
// state: lengths against the packet and each code's minimum, so a handler only sees fields that
// are really there. The connection applies them; a fuzz target drives the parser alone.
#include <cstddef>
#include <cstdint>

namespace zkf::gwx {

inline constexpr size_t kPacketBuffer = 4096;
inline constexpr size_t kOversizedPacket = 1500;

inline constexpr uint8_t kRecordStatus = 91;
inline constexpr uint8_t kRecordCanStatus = 94;
inline constexpr uint8_t kRecordBridge = 95;
inline constexpr uint8_t kRecordEmcy = 96;
inline constexpr uint8_t kRecordRxPdo = 97;

// Word k of a record is the u32 at offset 4k.
struct StatusRecord {
    bool failure = false;  // byte 8
    uint32_t words[15] = {};
};
struct CanStatusRecord {
    uint32_t general = 0;  // low byte of word 2
    uint32_t line0Status = 0, line0Error = 0, line1Status = 0, line1Error = 0;
    uint32_t info[3] = {};
};
struct BridgeRecord {
    uint8_t error = 0;
    uint32_t status = 0;
    uint32_t powerError = 0;
    uint16_t event = 0;
    int16_t powerValue = 0;
};
struct EmcyWireRecord {
    uint8_t line = 0, node = 0;
    uint16_t errorCode = 0;
    uint8_t errorRegister = 0;
    uint8_t data[5] = {};
};
struct RxPdoWireRecord {
    uint8_t line = 0, node = 0, pdo = 0;  // pdo 1-8 (checked)
    uint64_t value = 0;
    bool stamped = false;
    uint32_t stampMs = 0;
};

class DataPacketSink {
public:
    virtual ~DataPacketSink() = default;
    virtual void OnStatus(const StatusRecord&) {}
    virtual void OnCanStatus(const CanStatusRecord&) {}
    virtual void OnBridge(const BridgeRecord&) {}
    virtual void OnEmcy(const EmcyWireRecord&) {}
    // remaining: the packet's bytes after this record.
    virtual void OnRxPdo(const RxPdoWireRecord&, size_t remaining, size_t recordLength) {}
    // A record that was dropped, with the line to log.
    virtual void OnProblem(const char* text) {}
};

inline constexpr size_t kMinStatus = 60;
inline constexpr size_t kMinCanStatus = 40;
inline constexpr size_t kMinBridge = 20;
inline constexpr size_t kMinEmcy = 18;
inline constexpr size_t kMinRxPdo = 16;
inline constexpr size_t kStampedRxPdo = 20;

// Hands every well-formed record to the sink in order; returns the count of records seen.
// A length below 2 or past the packet's end drops the rest of the packet; a record shorter
// than its code's minimum, an RxPDO number outside 1-8 and an unknown code drop that record.
int ParseDataPacket(const uint8_t* packet, size_t length, DataPacketSink& sink);

}  // namespace zkf::gwx
