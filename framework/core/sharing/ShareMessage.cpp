/*
 * Reads share messages from a byte stream and converts between fixed wire fields and std::string.
 * ReadShareMessage takes the 24-byte header first. It then reads either the 2080-byte block, for
 * the types ShareTypeHasBlock lists, or the announced text of a ParameterValue. A received block
 * is viewed through NameBlock or Description depending on its type. CopyShareText and
 * ShareFieldText are the bounded write and read of every fixed text field.
 */
#include "framework/core/sharing/ShareMessage.h"

#include <algorithm>
#include <cstring>

namespace zkf {

const ShareNameBlock& ShareMessage::NameBlock() const {
    return *reinterpret_cast<const ShareNameBlock*>(block.data());
}

const ShareParmDescription& ShareMessage::Description() const {
    return *reinterpret_cast<const ShareParmDescription*>(block.data());
}

std::string ShareMessage::Name() const {
    // A variable subscription keeps its name in the 40-byte field ahead of its type, kind and
    // two-way bytes; every other block is read as one name over all 2080 bytes.
    if (Type() == ShareType::SubscribeVariable) {
        const ShareNameBlock& names = NameBlock();
        return ShareFieldText(names.name, sizeof names.name);
    }
    return ShareFieldText(reinterpret_cast<const char*>(block.data()), block.size());
}

std::array<uint8_t, kShareBlockSize> ShareNameOnlyBlock(const std::string& name) {
    std::array<uint8_t, kShareBlockSize> block{};
    CopyShareText(reinterpret_cast<char*>(block.data()), block.size(), name);
    return block;
}

bool ShareTypeHasBlock(uint8_t type) {
    switch (static_cast<ShareType>(type)) {
        case ShareType::Hello:
        case ShareType::SubscribeVariable:
        case ShareType::SubscribeParameter:
        case ShareType::DefineParameter:
        case ShareType::DefineSharedParameter:
        case ShareType::SubscribeEvent:
            return true;
        default:
            return false;
    }
}

ShareReadResult ReadShareMessage(const ShareReceive& receive, ShareMessage& message) {
    // The same message object is reused for every read, so a header-only message must not keep the
    // previous block or text.
    message.hasBlock = false;
    message.text.clear();
    int32_t got = receive(&message.header, sizeof message.header);
    if (got == 0) return ShareReadResult::Idle;
    // A partial header, including -1 from a closed stream, ends the connection.
    if (got != static_cast<int32_t>(sizeof message.header)) return ShareReadResult::Closed;

    if (ShareTypeHasBlock(message.header.type)) {
        got = receive(message.block.data(), static_cast<int32_t>(message.block.size()));
        if (got < 0) return ShareReadResult::Closed;
        // Zero or a short count here is not Idle: the header is already consumed, so the message
        // is dropped as Skipped.
        if (got != static_cast<int32_t>(message.block.size())) return ShareReadResult::Skipped;
        message.hasBlock = true;
        return ShareReadResult::Message;
    }
    if (static_cast<ShareType>(message.header.type) == ShareType::ParameterValue) {
        // The whole announced text is consumed to stay in step with the stream,
        // but only the first kShareTextSize bytes are kept.
        char chunk[256];
        size_t left = message.header.textLength;
        while (left > 0) {
            int32_t want = static_cast<int32_t>(std::min(left, sizeof chunk));
            got = receive(chunk, want);
            if (got < 0) return ShareReadResult::Closed;
            if (got != want) return ShareReadResult::Skipped;
            // Example: textLength 300 reads 256 then 44 bytes; the first chunk keeps 100 bytes
            // (room 100), the second keeps none (room 0).
            size_t room = kShareTextSize - std::min(kShareTextSize, message.text.size());
            message.text.append(chunk, std::min<size_t>(room, static_cast<size_t>(got)));
            left -= static_cast<size_t>(got);
        }
        // Trims at the first zero byte, so the sender's zero padding after the text is dropped.
        message.text.resize(strnlen(message.text.c_str(), message.text.size()));
    }
    return ShareReadResult::Message;
}

void CopyShareText(char* field, size_t size, const std::string& text) {
    if (size == 0) return;
    // One byte is kept for the terminator: size 40 and a 50-character text copy 39 bytes, and the
    // rest of the field is zero-filled.
    size_t length = std::min(text.size(), size - 1);
    memcpy(field, text.data(), length);
    memset(field + length, 0, size - length);
}

std::string ShareFieldText(const char* field, size_t size) {
    return std::string(field, strnlen(field, size));
}

}  // namespace zkf
