/*
 * Runs the sharing links end to end over loopback: a real server and client in one process, a raw
 * socket peer that writes the wire bytes by hand, and direct checks of the outgoing ring and the
 * listener slots. The fixture installs hooks that record every post and raised error in a
 * Recorder, and exports the test parameters, variables and events to the ShareRegistry singleton
 * before each test; TearDown stops both links and clears the hooks. StartServer must run before
 * SetupClient or ConnectRaw, since it picks the instance both connect to. A raw peer first sends a
 * type 1 header with a name block, then its requests.
 */
#include "framework/core/messages/FrameworkMessages.h"
#include "framework/core/messages/MessageTable.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/sharing/ShareMessage.h"
#include "framework/core/sharing/ShareRegistry.h"
#include "framework/core/sharing/ZKFlisteners.h"
#include "framework/core/sharing/ZKFshare.h"
#include "framework/core/sharing/ZKFshvar.h"

#include "tests/framework/core/package_log_probe.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace zkf;

using namespace std::chrono_literals;

namespace {

// Parameters are declared before anything could load the registry, as a program does.
int32_t serverSpeed = 0;
int32_t clientSpeed = 0;
char serverMode[64] = {};
char clientMode[64] = {};
ZKFparm serverSpeedParm("ShareTest.Speed", 0, 10, 1000, &serverSpeed, 61401, "%d");
ZKFparm clientSpeedParm("ShareTestClient.Speed", 0, 0, 1000, &clientSpeed, 61402, "%d");
ZKFparm serverModeParm("ShareTest.Mode", "idle", serverMode, 61403, "%s");
ZKFparm clientModeParm("ShareTestClient.Mode", "", clientMode, 61404, "%s");
// Has no storage and is never passed to ExportParameter, so a peer asking for it is refused with
// the same code as an unknown name.
ZKFparm hiddenParm("ShareTest.Hidden", 0, 5, 10, static_cast<int32_t*>(nullptr), 61405, "%d");
// Longer than a variable's 40-byte name field.
constexpr char kLongParmName[] = "ShareTest.Long.ParameterWithAFiftyCharacterName.01";
constexpr char kLongEventName[] = "ShareTest.Long.EventWithAFiftyCharacterNameForPeer";
// Fifty characters plus the terminator, ten past the 40-byte field.
static_assert(sizeof kLongParmName == 51 && sizeof kLongEventName == 51);
int32_t longValue = 0;
ZKFparm longParm(kLongParmName, 0, 17, 100, &longValue, 61406, "%d");

// Variable type carried in byte 40 of a block; a subscription with any other type is answered with
// 902.
constexpr uint8_t kIntType = 4;
constexpr uint32_t kStartEvent = 61450;
constexpr uint32_t kClientStartId = 61460;
constexpr uint32_t kLongEvent = 61451;

// A shared 64-bit integer: WriteValue and ReadValue copy it through the header's value field, and
// the casts let negative values such as -12 survive the unsigned field.
class IntVariable : public ZKFshvar {
public:
    IntVariable(const char* name, bool twoWay) : ZKFshvar(name, 1, kIntType, twoWay) {}
    void WriteValue(ShareHeader& message) const override { message.value = static_cast<uint64_t>(value_.load()); }
    void ReadValue(const ShareHeader& message) override { value_ = static_cast<int64_t>(message.value); }
    // Changed after storing, so whatever Changed sends reads the new value.
    void Set(int64_t value) {
        value_ = value;
        Changed();
    }
    int64_t Get() const { return value_.load(); }

private:
    // Atomic because link threads write it through ReadValue while the test thread polls Get.
    std::atomic<int64_t> value_{0};
};

// Allocated once and never freed, so the registered server-side variables outlive every test in
// the process.
IntVariable& ServerCounter() {
    static IntVariable* variable = new IntVariable("counter", false);
    return *variable;
}
IntVariable& ServerSetpoint() {
    static IntVariable* variable = new IntVariable("setpoint", true);
    return *variable;
}

// Records what the links post to the panel and the errors they raise.
struct Recorder {
    // Guards both lists, which hook calls on the link threads fill while the test thread reads
    // them.
    std::mutex mutex;
    std::vector<std::pair<intptr_t, intptr_t>> posts;
    std::vector<std::tuple<int, uint32_t, std::string>> errors;

    bool Posted(intptr_t command, intptr_t argument) {
        std::lock_guard guard(mutex);
        for (auto& post : posts)
            if (post.first == command && post.second == argument) return true;
        return false;
    }
    // Counts every error recorded with code, so a second raise of the same code shows up.
    int Raised(int code) {
        std::lock_guard guard(mutex);
        int count = 0;
        for (auto& error : errors) count += std::get<0>(error) == code;
        return count;
    }
    std::tuple<int, uint32_t, std::string> LastError() {
        std::lock_guard guard(mutex);
        // An empty tuple when nothing was raised.
        return errors.empty() ? std::tuple<int, uint32_t, std::string>{} : errors.back();
    }
};

// Bounded for the sanitizer suites on a loaded machine; a link that works answers in milliseconds.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30000ms) {
    // Polls every 5 ms; returns false once limit has passed without the condition holding.
    auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class SharingLink : public ::testing::Test {
protected:
    void SetUp() override {
        ZKFshare::SetDisconnectPause(50ms);
        // The first hook gets each (command, argument) post, the second each (code, value, text)
        // error.
        ZKFshare::SetHooks({
            [this](intptr_t command, intptr_t argument) {
                std::lock_guard guard(recorder_.mutex);
                recorder_.posts.emplace_back(command, argument);
            },
            [this](int code, uint32_t value, const std::string& text) {
                std::lock_guard guard(recorder_.mutex);
                recorder_.errors.emplace_back(code, value, text);
            },
        });
        ShareRegistry& registry = ShareRegistry::Instance();
        registry.ExportParameter(serverSpeedParm, false);
        registry.ExportParameter(serverModeParm, true);
        ServerCounter().Register();
        ServerSetpoint().Register();
        registry.AddEvent("start", kStartEvent);
        registry.ExportParameter(longParm, false);
        registry.AddEvent(kLongEventName, kLongEvent);
    }
    void TearDown() override {
        client_.Stop();
        server_.Stop();
        ZKFshare::SetHooks({});
    }

    // Listens on the first free port from a per-process instance number.
    void StartServer() {
        // Starts at 2000 + pid % 9000, a value from 2000 to 10999, and steps by 7 below 13800; pid
        // 12345 gives 5345, then 5352, and so on.
        for (uint32_t instance = 2000 + getpid() % 9000; instance < 13800; instance += 7) {
            if (server_.StartServer("press", instance)) {
                instance_ = instance;
                return;
            }
        }
        FAIL() << "no free port";
    }

    int ConnectRaw() {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port is kBasePort plus the instance StartServer chose, so StartServer must have
        // succeeded first.
        address.sin_port = htons(static_cast<uint16_t>(ZKFshare::kBasePort + instance_));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval timeout{5, 0};
        // A 5-second receive time-out makes a missing reply end ReceiveRaw with an empty result
        // instead of blocking.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        return fd;
    }

    Recorder recorder_;
    ZKFshare server_;
    ZKFshare client_;
    uint32_t instance_ = 0;
};

// Messages built byte by byte from the wire layout, not from the program's structs.
std::string RawHeader(uint8_t type, uint64_t tag, uint64_t value = 0, uint16_t textLength = 0, uint8_t eventValue = 0) {
    std::string bytes(24, '\0');
    bytes[0] = static_cast<char>(type);
    bytes[1] = static_cast<char>(eventValue);
    bytes[2] = static_cast<char>(textLength & 0xFF);
    bytes[3] = static_cast<char>(textLength >> 8);
    for (int i = 0; i < 8; ++i) bytes[8 + i] = static_cast<char>(tag >> (8 * i));
    for (int i = 0; i < 8; ++i) bytes[16 + i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

// Writes the name before bytes 40 to 42, so a name of 40 or more bytes is overwritten there; long
// names use RawName instead.
std::string RawBlock(const std::string& name, uint8_t type = 0, uint8_t kind = 0, uint8_t twoWay = 0) {
    std::string block(2080, '\0');
    memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 2080));
    block[40] = static_cast<char>(type);
    block[41] = static_cast<char>(kind);
    block[42] = static_cast<char>(twoWay);
    return block;
}

// The block of hello and of parameter and event subscriptions: a name and nothing else.
std::string RawName(const std::string& name) {
    std::string block(2080, '\0');
    memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 2080));
    return block;
}

void SendRaw(int fd, const std::string& bytes) {
    ASSERT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads one header (and its block, when the type carries one); empty on failure.
std::string ReceiveRaw(int fd) {
    std::string header(24, '\0');
    if (recv(fd, header.data(), 24, MSG_WAITALL) != 24) return {};
    uint8_t type = static_cast<uint8_t>(header[0]);
    if (type == 5 || type == 6) {
        std::string block(2080, '\0');
        if (recv(fd, block.data(), 2080, MSG_WAITALL) != 2080) return {};
        return header + block;
    }
    if (type == 11) {
        size_t length = static_cast<uint8_t>(header[2]) | static_cast<uint8_t>(header[3]) << 8;
        std::string text(length, '\0');
        if (length && recv(fd, text.data(), length, MSG_WAITALL) != static_cast<ssize_t>(length)) return {};
        return header + text;
    }
    return header;
}

// Reads eight bytes at offset as a little-endian number, the inverse of RawHeader's packing.
uint64_t U64At(const std::string& bytes, size_t offset) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

TEST_F(SharingLink, TwoProgramsShareParametersVariablesAndEvents) {
    StartServer();
    IntVariable localCounter("counter", false);
    IntVariable localSetpoint("setpoint", true);
    // Subscriptions are made before StartClient, and the local objects take names prefixed with
    // the client's name.
    client_.SetupClient("panel", instance_, true, 5);
    client_.SubscribeParameter(clientSpeedParm, "ShareTest.Speed");
    client_.SubscribeParameter(clientModeParm, "ShareTest.Mode");
    client_.SubscribeVariable(localCounter, "counter", false);
    client_.SubscribeVariable(localSetpoint, "setpoint", true);
    client_.SubscribeEvent("start", kClientStartId);
    client_.SubscribeEvent(kLongEventName, kClientStartId + 1);
    EXPECT_EQ(localCounter.Name(), "panel|counter");

    serverSpeedParm.SetDouble(250);
    serverModeParm.SetText("printing");
    ServerCounter().Set(7);
    ASSERT_TRUE(client_.StartClient());

    // Subscribing defines the local parameter and delivers the current values.
    ASSERT_TRUE(WaitFor([&] { return clientSpeedParm.Value() == 250 && clientModeParm.Text() == "printing"; }));
    EXPECT_EQ(clientSpeedParm.Maximum(), 1000);
    EXPECT_TRUE(WaitFor([&] { return localCounter.Get() == 7; }));
    ASSERT_TRUE(WaitFor([&] { return client_.IsLive(); }));

    // Changes on the server reach the client, which refreshes the parameter's widget.
    serverSpeedParm.SetDouble(300);
    EXPECT_TRUE(WaitFor([&] { return clientSpeedParm.Value() == 300; }));
    // The client's parameter arrives as a post of -1 with that parameter's id.
    EXPECT_TRUE(WaitFor([&] { return recorder_.Posted(-1, 61402); }));
    ServerCounter().Set(-12);
    EXPECT_TRUE(WaitFor([&] { return localCounter.Get() == -12; }));
    ShareRegistry::Instance().SendEvent(kStartEvent, 3);
    EXPECT_TRUE(WaitFor([&] { return recorder_.Posted(kClientStartId, 3); }));
    ShareRegistry::Instance().SendEvent(kLongEvent, 4);
    EXPECT_TRUE(WaitFor([&] { return recorder_.Posted(kClientStartId + 1, 4); }));

    // Two-way objects also carry the client's changes back to the server.
    ASSERT_TRUE(WaitFor([&] { return ServerSetpoint().Listeners().UsedCount() > 0; }));
    localSetpoint.Set(99);
    EXPECT_TRUE(WaitFor([&] { return ServerSetpoint().Get() == 99; }));
    clientModeParm.SetText("paused");
    EXPECT_TRUE(WaitFor([&] { return serverModeParm.Text() == "paused"; }));
    EXPECT_TRUE(WaitFor([&] { return recorder_.Posted(-1, 61403); }));

    // The server going away ends the client's link with 905 under its own name, once.
    server_.Stop();
    ASSERT_TRUE(WaitFor([&] { return recorder_.Raised(905) == 1; }));
    // The error carries the instance and the client's name; the Stop that follows must not raise
    // it again.
    EXPECT_EQ(recorder_.LastError(), std::make_tuple(905, instance_, std::string("panel")));
    client_.Stop();
    EXPECT_EQ(recorder_.Raised(905), 1);
    // Both ends left every listener list they joined.
    EXPECT_TRUE(
        WaitFor([&] { return ServerCounter().Listeners().FreedCount() == ServerCounter().Listeners().UsedCount(); }));
    EXPECT_EQ(localSetpoint.Listeners().FreedCount(), localSetpoint.Listeners().UsedCount());
}

TEST_F(SharingLink, SubscriptionErrorsAnswerWithTheirCode) {
    StartServer();
    struct Case {
        const char* what;
        uint8_t type;
        std::string block;
        uint64_t code;
    };
    const Case cases[] = {
        {"unknown parameter", 4, RawBlock("ShareTest.Nothing"), 901},
        {"parameter not exported", 4, RawBlock("ShareTest.Hidden"), 901},
        {"unknown variable", 2, RawBlock("nothing", kIntType), 901},
        {"unknown event", 7, RawBlock("nothing"), 901},
        {"variable type mismatch", 2, RawBlock("counter", kIntType + 1), 902},
        {"two-way on a one-way variable", 2, RawBlock("counter", kIntType, 1, 1), 903},
    };
    int fd = ConnectRaw();
    SendRaw(fd, RawHeader(1, 0) + RawBlock("raw-peer"));
    // Tags count up from 1001, and each reply must echo its request's tag at offset 8 with the
    // code at offset 16.
    uint64_t tag = 1000;
    for (const Case& c : cases) {
        SendRaw(fd, RawHeader(c.type, ++tag) + c.block);
        std::string reply = ReceiveRaw(fd);
        ASSERT_EQ(reply.size(), 24u) << c.what;
        EXPECT_EQ(reply[0], 9) << c.what;
        EXPECT_EQ(U64At(reply, 8), tag) << c.what;
        EXPECT_EQ(U64At(reply, 16), c.code) << c.what;
    }
    // Refused subscriptions leave no listener on counter.
    EXPECT_EQ(ServerCounter().Listeners().UsedCount() - ServerCounter().Listeners().FreedCount(), 0);
    close(fd);
}

TEST_F(SharingLink, LongNamesAreSubscribedFromTheWholeBlock) {
    StartServer();
    longParm.SetDouble(42);
    int fd = ConnectRaw();
    // The hello name is 60 bytes, past the 40-byte field, and must still be accepted.
    SendRaw(fd, RawHeader(1, 0) + RawName(std::string(60, 'p')));

    SendRaw(fd, RawHeader(4, 7) + RawName(kLongParmName));
    std::string definition = ReceiveRaw(fd);
    ASSERT_EQ(definition.size(), 24u + 2080u);
    EXPECT_EQ(definition[0], 5);
    EXPECT_EQ(U64At(definition, 8), 7u);
    // The definition carries the parameter's name at offset 104 of its block.
    EXPECT_EQ(std::string(definition.c_str() + 24 + 104), kLongParmName);

    // The value queued with the definition goes out on the server's own thread, so it may come
    // before or after the next replies; it is kept aside wherever it comes.
    std::string value;
    auto nextReply = [&] {
        for (;;) {
            std::string reply = ReceiveRaw(fd);
            // Any reply other than a type 11 value is returned; an empty string also ends the
            // loop, so a timed-out read cannot spin.
            if (reply.empty() || reply[0] != 11) return reply;
            value = reply;
        }
    };

    SendRaw(fd, RawHeader(7, 8) + RawName(kLongEventName));
    std::string granted = nextReply();
    ASSERT_EQ(granted.size(), 24u);
    EXPECT_EQ(granted[0], 8);
    EXPECT_EQ(U64At(granted, 16), kLongEvent);

    // A name that fills the block without a terminator is read within the block.
    SendRaw(fd, RawHeader(4, 9) + RawName(std::string(2080, 'n')));
    std::string refused = nextReply();
    ASSERT_EQ(refused.size(), 24u);
    EXPECT_EQ(refused[0], 9);
    EXPECT_EQ(U64At(refused, 16), 901u);

    // The value still arrives whole, so the stream stayed in step.
    if (value.empty()) {
        // Sends a type 17 header and reads the value that follows it.
        SendRaw(fd, RawHeader(17, 0));
        value = ReceiveRaw(fd);
    }
    // A value message is the header plus 100 text bytes, holding the parameter's text with its
    // terminator.
    ASSERT_EQ(value.size(), 24u + 100u);
    EXPECT_EQ(U64At(value, 8), 7u);
    EXPECT_EQ(std::string(value.c_str() + 24), "42");
    close(fd);
}

TEST_F(SharingLink, MalformedMessagesLeaveTheLinkInStep) {
    StartServer();
    serverSpeedParm.SetDouble(123);
    int fd = ConnectRaw();
    // A text far longer than any value, tags that name nothing, a reply type sent the
    // wrong way and an unknown type: none may write anywhere or desynchronise the stream.
    SendRaw(fd, RawHeader(11, 0, 0, 5000) + std::string(5000, 'x'));
    SendRaw(fd, RawHeader(11, 0xFFFFFFFFFFFFFFFFull, 0, 3) + "abc");
    SendRaw(fd, RawHeader(10, 12345, 77));
    SendRaw(fd, RawHeader(12, 61450, 0, 0, 9));
    SendRaw(fd, RawHeader(5, 0) + RawBlock("ShareTest.Speed"));
    SendRaw(fd, RawHeader(200, 0));
    SendRaw(fd, RawHeader(3, 0, 0x4141414141414141ull));

    // A well-formed subscription afterwards must be answered normally, which shows the server read
    // each bad message's length correctly.
    SendRaw(fd, RawHeader(4, 42) + RawBlock("ShareTest.Speed"));
    std::string definition = ReceiveRaw(fd);
    ASSERT_EQ(definition.size(), 24u + 2080u);
    EXPECT_EQ(definition[0], 5);
    EXPECT_EQ(U64At(definition, 8), 42u);
    EXPECT_EQ(std::string(definition.c_str() + 24 + 104), "ShareTest.Speed");  // name field
    SendRaw(fd, RawHeader(17, 0));
    std::string value = ReceiveRaw(fd);
    ASSERT_EQ(value.size(), 24u + 100u);
    EXPECT_EQ(value[0], 11);
    EXPECT_EQ(U64At(value, 8), 42u);
    EXPECT_EQ(std::string(value.c_str() + 24), "123");
    // The stray texts above did not change the server's value.
    EXPECT_EQ(serverSpeedParm.Value(), 123);
    EXPECT_FALSE(recorder_.Posted(61450, 9));  // an event the peer was never granted
    close(fd);
}

TEST_F(SharingLink, FullRingDropsNewMessagesAndRaisesOnce) {
    ZKFshare link;
    // Set up but never started, so queued messages stay in the ring and fill it.
    link.SetupClient("panel", 0, true, 1);
    link.PrepareForMessages(false);
    ShareHeader header;
    header.type = static_cast<uint8_t>(ShareType::Event);
    for (int i = 0; i < 131; ++i) {
        header.tag = static_cast<uint64_t>(i);
        link.Queue(header, {}, false);
    }
    // Messages past the ring's capacity are dropped rather than replacing queued ones, and the
    // count stops at kRingSlots.
    EXPECT_EQ(link.QueuedCount(), ZKFshare::kRingSlots);
    // Raised once for the whole run of dropped messages, with value 0, the instance this link was
    // set up with.
    EXPECT_EQ(recorder_.Raised(904), 1);
    EXPECT_EQ(recorder_.LastError(), std::make_tuple(904, 0u, std::string("panel")));
}

TEST_F(SharingLink, OverrunIsRaisedWithTheFrameworkMessage) {
    // With the hooks cleared, the overrun goes through the framework message table into the log.
    ZKFshare::SetHooks({});
    RegisterFrameworkMessages(TheMessageTable());
    ZKFshare link;
    link.SetupClient("panel", 0, true, 1);
    link.PrepareForMessages(false);
    ShareHeader header;
    header.type = static_cast<uint8_t>(ShareType::Event);
    LogProbe log;
    // kRingSlots + 1 queued messages, exactly one more than the ring holds.
    for (uint32_t i = 0; i <= ZKFshare::kRingSlots; ++i) link.Queue(header, {}, false);
    EXPECT_TRUE(log.Saw("Error #904 panel|Queue Overrun!")) << log.Lines();
}

TEST_F(SharingLink, ListenerSlotsReuseFreedEntriesAndRefuseANinth) {
    std::vector<std::unique_ptr<ZKFshare>> links;
    for (int i = 0; i < 10; ++i) links.push_back(std::make_unique<ZKFshare>());
    ZKFlisteners listeners;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(listeners.Add(links[i].get(), 100 + i));
    // Frees slot 1; the next Add reuses it before the fourth slot is taken.
    listeners.Remove(links[1].get());
    EXPECT_EQ(listeners.At(1).connection, nullptr);
    ASSERT_TRUE(listeners.Add(links[3].get(), 103));
    ASSERT_TRUE(listeners.Add(links[4].get(), 104));
    EXPECT_EQ(listeners.At(1).connection, links[3].get());
    EXPECT_EQ(listeners.At(1).tag, 103u);
    EXPECT_EQ(listeners.At(3).connection, links[4].get());

    // Afterwards eight slots hold links, so the next Add must fail and log why.
    for (int i = 5; i < 9; ++i) ASSERT_TRUE(listeners.Add(links[i].get(), 100 + i));
    LogProbe log;
    EXPECT_FALSE(listeners.Add(links[9].get(), 109));
    EXPECT_NE(log.Lines().find("too many listeners"), std::string::npos) << log.Lines();
    EXPECT_EQ(listeners.UsedCount(), ZKFlisteners::kCapacity);
}

TEST_F(SharingLink, StopEndsAClientThatIsStillConnecting) {
    // Instance 13850 is above every instance StartServer tries, so the client is still trying to
    // connect when Stop runs.
    client_.SetupClient("panel", 13850, true, 0);
    ASSERT_TRUE(client_.StartClient());
    std::this_thread::sleep_for(200ms);
    // A client that kept trying would never return from Stop; the suite's time-out catches that.
    client_.Stop();
    EXPECT_FALSE(client_.IsLive());
    // A client that never connected raises no 905.
    EXPECT_EQ(recorder_.Raised(905), 0);
}

}  // namespace
