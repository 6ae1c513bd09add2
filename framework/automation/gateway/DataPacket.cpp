/*
 * Walks a packet as back-to-back records, each with its code in byte 0 and its whole length,
 * header included, in byte 1. Every length is checked against the packet and the code's minimum
 * before any field is read, and each decoded record goes to the matching sink handler.
 */
#include "framework/automation/gateway/DataPacket.h"

#include <cstdio>
#include <cstring>

namespace zkf::gwx {

namespace {

uint32_t Word(const uint8_t* record, int k) {
    uint32_t v;
    // Copied rather than cast, because record offsets carry no alignment.
    std::memcpy(&v, record + 4 * k, sizeof v);
    return v;
}

}  // namespace

int ParseDataPacket(const uint8_t* packet, size_t length, DataPacketSink& sink) {
    char text[128];
    int records = 0;
    size_t at = 0;
    while (at < length) {
        const uint8_t* r = packet + at;
        size_t remaining = length - at;
        // The length is one byte, so a record holds at most 255 bytes, and a single trailing byte
        // reads as length 0.
        size_t len = remaining >= 2 ? r[1] : 0;
        // A length below 2 does not even cover the code and length bytes, so nothing after it can
        // be located.
        if (len < 2) {
            std::snprintf(text, sizeof text, "Callback: invalid data len (rx_len=%zu)!", len);
            sink.OnProblem(text);
            return records;
        }
        if (len > remaining) {
            std::snprintf(text, sizeof text, "Callback: record %d of %zu bytes passes the packet's end (%zu left)",
                          r[0], len, remaining);
            sink.OnProblem(text);
            return records;
        }
        ++records;
        // The position moves on before decoding, so a record dropped below still counts and does
        // not stop the walk.
        at += len;
        auto tooShort = [&](size_t minimum) {
            if (len >= minimum) return false;
            std::snprintf(text, sizeof text, "Callback: record %d too short (%zu < %zu bytes)", r[0], len, minimum);
            sink.OnProblem(text);
            return true;
        };
        switch (r[0]) {
            case kRecordStatus: {
                if (tooShort(kMinStatus)) break;
                StatusRecord s;
                s.failure = r[8] != 0;
                // Words 0 to 14 end at byte 60, which is kMinStatus.
                for (int k = 0; k < 15; ++k) s.words[k] = Word(r, k);
                sink.OnStatus(s);
                break;
            }
            case kRecordCanStatus: {
                if (tooShort(kMinCanStatus)) break;
                CanStatusRecord c;
                c.general = Word(r, 2) & 0xFF;
                c.line0Status = Word(r, 3);
                c.line0Error = Word(r, 4);
                c.line1Status = Word(r, 5);
                c.line1Error = Word(r, 6);
                for (int k = 0; k < 3; ++k) c.info[k] = Word(r, 7 + k);
                sink.OnCanStatus(c);
                break;
            }
            case kRecordBridge: {
                if (tooShort(kMinBridge)) break;
                BridgeRecord b;
                b.error = r[8];
                b.status = Word(r, 3);
                b.powerError = Word(r, 4);
                // Event and power value sit at bytes 14 and 16, inside kMinBridge's 20 bytes.
                std::memcpy(&b.event, r + 14, sizeof b.event);
                std::memcpy(&b.powerValue, r + 16, sizeof b.powerValue);
                sink.OnBridge(b);
                break;
            }
            case kRecordEmcy: {
                if (tooShort(kMinEmcy)) break;
                EmcyWireRecord e;
                e.line = r[3];
                e.node = r[4];
                std::memcpy(&e.errorCode, r + 10, sizeof e.errorCode);
                e.errorRegister = r[12];
                // The five data bytes end at byte 18, which is kMinEmcy.
                std::memcpy(e.data, r + 13, sizeof e.data);
                sink.OnEmcy(e);
                break;
            }
            case kRecordRxPdo: {
                if (tooShort(kMinRxPdo)) break;
                RxPdoWireRecord p;
                p.line = r[3];
                p.node = r[4];
                p.pdo = r[5];
                if (p.pdo < 1 || p.pdo > 8) {
                    std::snprintf(text, sizeof text, "Callback: RxPDO number %d out of range", p.pdo);
                    sink.OnProblem(text);
                    break;
                }
                std::memcpy(&p.value, r + 8, sizeof p.value);
                // Only a record of exactly 20 bytes carries a time stamp; records of 16-19 bytes
                // or longer than 20 are read without one.
                if (len == kStampedRxPdo) {
                    p.stamped = true;
                    std::memcpy(&p.stampMs, r + 16, sizeof p.stampMs);
                }
                // remaining is counted from the position already advanced past this record.
                sink.OnRxPdo(p, length - at, len);
                break;
            }
            default: {
                uint8_t b[5] = {};
                // Up to five bytes after the code are shown, with zeros filling in for a shorter
                // record; len is at least 2 here, so len - 1 never wraps.
                std::memcpy(b, r + 1, len - 1 < 5 ? len - 1 : 5);
                std::snprintf(text, sizeof text, "Callback: unknown code %d (0x%X%X%X%X%X)", r[0], b[0], b[1], b[2],
                              b[3], b[4]);
                sink.OnProblem(text);
                break;
            }
        }
    }
    return records;
}

}  // namespace zkf::gwx
