#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zkf {

// Messages exchanged by linked programs (variable sharing). A 24-byte header,
// followed for some types by a 2080-byte block or by a short text.
//
// Tags never carry addresses: a tag is an index into a table that the receiving
// end handed out itself, and it is checked there on receipt.
enum class ShareType : uint8_t {
    None = 0,
    Hello = 1,
    SubscribeVariable = 2,
    VariableGranted = 3,
    SubscribeParameter = 4,
    DefineParameter = 5,
    DefineSharedParameter = 6,
    SubscribeEvent = 7,
    EventGranted = 8,
    LinkError = 9,
    VariableValue = 10,
    ParameterValue = 11,
    Event = 12,
    AnnouncementsDone = 17,
};

enum ShareErrorCode : uint64_t {
    kShareNotFound = 901,
    kShareTypeMismatch = 902,
    kShareBadAccess = 903,
};

static_assert(std::endian::native == std::endian::little, "share messages are sent in place");

#pragma pack(push, 1)
struct ShareHeader {
    uint8_t type = 0;
    uint8_t eventValue = 0;
    uint16_t textLength = 0;
    uint32_t reserved = 0;
    uint64_t tag = 0;
    uint64_t value = 0;
};

// The block of a variable subscription: a name, its type, kind and two-way request.
// Hello and the parameter and event subscriptions carry a name over their whole
// block instead, so their names are not held to this 40-byte field.
struct ShareNameBlock {
    char name[40] = {};
    uint8_t variableType = 0;
    uint8_t variableKind = 0;
    uint8_t twoWay = 0;
    uint8_t reserved[2037] = {};
};

// A parameter's description as sent with a subscription reply.
struct ShareParmDescription {
    uint8_t type = 0;
    uint8_t reserved[7] = {};
    double value = 0;
    double minimum = 0;
    double defaultValue = 0;
    double maximum = 0;
    char text[64] = {};
    char name[64] = {};
    char defaultText[64] = {};
    char format[32] = {};
    char reject[32] = {};
    // Option texts one after the other, each terminated, the list ended by an empty text.
    char options[1784] = {};
};
#pragma pack(pop)

static_assert(sizeof(ShareHeader) == 24);
static_assert(offsetof(ShareHeader, textLength) == 2);
static_assert(offsetof(ShareHeader, tag) == 8);
static_assert(offsetof(ShareHeader, value) == 16);
static_assert(sizeof(ShareNameBlock) == 2080);
static_assert(offsetof(ShareNameBlock, variableType) == 40);
static_assert(offsetof(ShareNameBlock, twoWay) == 42);
static_assert(sizeof(ShareParmDescription) == 2080);
static_assert(offsetof(ShareParmDescription, value) == 8);
static_assert(offsetof(ShareParmDescription, text) == 40);
static_assert(offsetof(ShareParmDescription, options) == 296);

constexpr size_t kShareBlockSize = 2080;
// Text of a queued parameter value; longer texts from a peer are cut to this.
constexpr size_t kShareTextSize = 100;

// One received message, its block or text already read and bounded.
struct ShareMessage {
    ShareHeader header;
    std::array<uint8_t, kShareBlockSize> block{};
    bool hasBlock = false;
    std::string text;

    ShareType Type() const { return static_cast<ShareType>(header.type); }
    const ShareNameBlock& NameBlock() const;
    const ShareParmDescription& Description() const;
    // The block's name, cut at its terminator or at the end of its type's field.
    std::string Name() const;
};

// Whether a message of this type is followed by a 2080-byte block.
bool ShareTypeHasBlock(uint8_t type);

// Reads exactly `length` bytes; returns the count (length), 0 for "nothing yet, try
// again" (only before the first byte of a message) or -1 when the stream is gone.
using ShareReceive = std::function<int32_t(void* buffer, int32_t length)>;

enum class ShareReadResult { Message, Idle, Closed, Skipped };

// Reads one message. A block or text that cannot be received skips the message
// (Skipped); a text longer than kShareTextSize is read whole and cut.
ShareReadResult ReadShareMessage(const ShareReceive& receive, ShareMessage& message);

// A block holding only a name, for hello and the parameter and event subscriptions.
std::array<uint8_t, kShareBlockSize> ShareNameOnlyBlock(const std::string& name);

// Bounded copy of a text into a fixed field, always terminated.
void CopyShareText(char* field, size_t size, const std::string& text);
std::string ShareFieldText(const char* field, size_t size);

}  // namespace zkf
