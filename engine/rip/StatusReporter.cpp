/*
 * Serves one status-port connection, reading a request byte at a time and answering each by its
 * code. kLocalRequest gets a fixed answer, PrinterRequest::kRelay is streamed through the shared
 * link in the link's own u32-length framing, and any other code goes to the link's Request and
 * comes back with a u16 length. A failed receive or a short send ends the connection, which is
 * then logged as closed.
 */
#include "engine/rip/StatusReporter.h"

#include <vector>

#include "engine/store/StoreLog.h"

namespace jx {

void StatusReporter::Run() {
    SetSendTimeout(kSendTimeoutMs);
    for (;;) {
        uint8_t code = 0;
        // Any count but one byte ends the connection.
        if (Receive(&code, 1) != 1) break;
        bool sent = false;
        if (code == kLocalRequest) {
            sent = AnswerLocal();
        } else if (code == PrinterRequest::kRelay) {
            sent = AnswerRelayed(code);
        } else {
            sent = AnswerFromPrinter(code);
        }
        if (!sent) break;
    }
    zkf::TheLog().Write(NetworkLogSource(), "StatusPort connection closed");
}

bool StatusReporter::AnswerLocal() {
    static constexpr uint8_t kAnswer[] = {5, 0, 'Z', 'U', 'D', 'U', 'Z'};
    return Send(kAnswer, sizeof kAnswer) == int32_t(sizeof kAnswer);
}

bool StatusReporter::AnswerRelayed(uint8_t code) {
    bool clientOk = true;
    StatusLink::RelaySink sink;
    // clientOk records a failed send to the client while the link goes on reading its reply.
    sink.begin = [&](uint32_t length) { return clientOk = SendValue(length, 4) == 4; };
    sink.piece = [&](std::span<const uint8_t> piece) {
        return clientOk = Send(piece.data(), int32_t(piece.size())) == int32_t(piece.size());
    };
    const StatusLink::RelayResult result = link_ ? link_->Relay(code, sink) : StatusLink::RelayResult::kNoReply;
    // No link or no reply: a zero u32 length tells the client nothing follows.
    if (result == StatusLink::RelayResult::kNoReply) return SendValue(0, 4) == 4;
    // A reply cut short leaves the client expecting bytes that never come: end it.
    return clientOk && result == StatusLink::RelayResult::kRelayed;
}

bool StatusReporter::AnswerFromPrinter(uint8_t code) {
    PrinterReply reply = link_ ? link_->Request(code) : std::nullopt;
    std::vector<uint8_t> bytes = reply ? std::move(*reply) : std::vector<uint8_t>{};
    // A non-empty status reply always reports kReadyState in its first byte.
    if (code == PrinterRequest::kStatus && !bytes.empty()) bytes[0] = kReadyState;
    zkf::TheLog().Write(NetworkLogSource(), "StatusPort: xrq=%d, reply_len=%d", int(code), int(bytes.size()));
    if (bytes.size() > 0xFFFF) bytes.resize(0xFFFF);  // the length field is u16
    std::vector<uint8_t> answer(2 + bytes.size());
    // The length goes low byte first: 0x1234 bytes give answer[0] = 0x34 and answer[1] = 0x12.
    answer[0] = uint8_t(bytes.size());
    answer[1] = uint8_t(bytes.size() >> 8);
    std::copy(bytes.begin(), bytes.end(), answer.begin() + 2);
    return Send(answer.data(), int32_t(answer.size())) == int32_t(answer.size());
}

}  // namespace jx
