#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

#include "framework/core/net/ZKFsocket.h"
#include "framework/core/sharing/ShareMessage.h"
#include "framework/core/sharing/ZKFlisteners.h"
#include "platform/os/Thread.h"

namespace zkf {

class ZKFparm;
class ZKFshvar;

// A link between two programs of this framework over TCP port 51666 + instance: the
// client subscribes to the server's parameters, shared variables and events, and the
// owner of each object pushes every change to its subscribers.
//
// Each connection queues outgoing changes in a ring of 128 slots drained by a writer
// thread; replies are sent at once. The message loop reads the peer's messages.
// Tags from the peer are indexes into tables this end handed out, checked on receipt.
class ZKFshare : public ZKFsocket, public ShareSubscriber {
public:
    static constexpr uint16_t kBasePort = 51666;
    static constexpr uint32_t kRingSlots = 128;
    static constexpr size_t kSlotSize = 128;
    static constexpr size_t kShareNameSize = 40;

    enum SubscriptionKind : uint8_t { kParameter = 0, kVariable = 1, kEvent = 2 };

    // Where posts to the panel and raised errors go; the program's application object
    // by default. Tests replace them before any link starts.
    struct Hooks {
        std::function<void(intptr_t command, intptr_t argument)> post;
        std::function<void(int code, uint32_t value, const std::string& text)> raise;
    };
    static void SetHooks(Hooks hooks);

    ZKFshare();
    ZKFshare(const ZKFshare& other);
    ZKFshare& operator=(const ZKFshare&) = delete;
    ~ZKFshare() override;

    std::unique_ptr<ZKFsocket> Clone() const override;
    // Serves one accepted connection (server side).
    void Run() override;

    // Server: listens on 51666 + instance, a thread per connection.
    bool StartServer(const char* shareName, uint32_t instance);

    // Client: set up, announce what to subscribe to, then start. timeoutSeconds 0 keeps
    // connecting, and connects again whenever the link breaks.
    void SetupClient(const char* shareName, uint32_t instance, bool localMachine, uint32_t timeoutSeconds);
    // The peer's variable `name` updates `variable`, whose name becomes "share|name".
    void SubscribeVariable(ZKFshvar& variable, const char* name, bool twoWay);
    // The peer's parameter `name` (by default the same name) defines and updates `parm`.
    void SubscribeParameter(ZKFparm& parm, const char* name = nullptr);
    // The peer's event `name` is posted here as command `localId`.
    void SubscribeEvent(const char* name, uint32_t localId);
    bool StartClient();

    // Ends the link (client) or the listener and all its connections (server) and joins
    // every thread it started.
    void Stop();

    // Queues a message of at most one slot; drops it when the link is not live (unless
    // forced) or when the ring is full (raising 904 once per overrun).
    void Queue(const ShareHeader& header, const std::string& text, bool force) override;
    // Acts on one received message (the message loop's dispatch).
    void HandleMessage(const ShareMessage& message);
    // Lets a link without a socket act as one end of a connection, for tests and fuzzing.
    void PrepareForMessages(bool serverSide);

    bool IsLive() const { return live_.load(); }
    bool IsServerSide() const { return server_; }
    const char* ShareName() const override { return shareName_; }
    // The peer's share name once it said hello, else this link's own.
    std::string ConnectionName() const;
    uint32_t Instance() const { return instance_; }
    uint32_t QueuedCount() const;

    // The remote machine of a client that is not local: prefix + (instance + 100).
    static void SetRemoteAddressPrefix(const std::string& prefix);
    static std::string RemoteAddress(uint32_t instance);
    // Pause between a connection's end and its leaving the listener lists (2000 ms).
    static void SetDisconnectPause(std::chrono::milliseconds pause);

private:
    struct Subscription {
        SubscriptionKind kind = kParameter;
        uint8_t flag = 0;  // two-way request for a variable
        uint64_t tag = 0;
        std::string name;
        ZKFparm* parm = nullptr;
        ZKFshvar* variable = nullptr;
    };
    // An object of ours that the peer may address by its index.
    struct Grant {
        SubscriptionKind kind = kParameter;
        ZKFparm* parm = nullptr;
        ZKFshvar* variable = nullptr;
        uint32_t eventId = 0;
    };
    struct ServerState {
        std::atomic<bool> stopping{false};
    };

    void ClientThread();
    bool ConnectToServer();
    void RunClientSession();
    void Announce();
    void MessageLoop();
    void EndOfConnection();
    void WriterLoop();
    bool SendNextSlot();
    void ResetRing();
    bool Stopping() const;
    void Join(ZKFlisteners& listeners, uint64_t tag);

    bool SendDirect(const ShareHeader& header, const void* block = nullptr);
    void ReplyError(const ShareHeader& request, uint64_t code);
    void OnHello(const ShareMessage& message);
    void OnSubscribeVariable(const ShareMessage& message);
    void OnSubscribeParameter(const ShareMessage& message);
    void OnSubscribeEvent(const ShareMessage& message);
    void OnVariableGranted(const ShareMessage& message);
    void OnDefineParameter(const ShareMessage& message);
    void OnEventGranted(const ShareMessage& message);
    void OnLinkError(const ShareMessage& message);
    void OnVariableValue(const ShareMessage& message);
    void OnParameterValue(const ShareMessage& message);
    void OnEvent(const ShareMessage& message);
    // The object a tag from the peer designates, or null.
    const Subscription* SubscriptionFor(uint64_t tag, SubscriptionKind kind) const;
    const Grant* GrantFor(uint64_t tag, SubscriptionKind kind) const;
    ZKFparm* ParameterFor(uint64_t tag) const;
    ZKFshvar* VariableFor(uint64_t tag) const;
    uint64_t AddGrant(const Grant& grant);

    static void Post(intptr_t command, intptr_t argument);
    static void Raise(int code, uint32_t value, const std::string& text);

    // Configuration, copied into every clone.
    char shareName_[kShareNameSize] = {};
    bool server_ = false;
    std::vector<Subscription> subscriptions_;
    uint32_t instance_ = 0;
    uint32_t timeout_ = 0;
    bool localMachine_ = true;
    std::shared_ptr<ServerState> serverState_;
    bool listening_ = false;  // the listener itself, not one of its connections

    std::atomic<bool> running_{false};
    std::atomic<bool> live_{false};
    std::atomic<bool> stop_{false};

    // Per connection: the peer's name, the ring and its counters.
    mutable std::mutex ringMutex_;
    std::string peerName_;
    std::counting_semaphore<256> pending_{0};
    std::vector<std::array<uint8_t, kSlotSize>> ring_ = std::vector<std::array<uint8_t, kSlotSize>>(kRingSlots);
    uint32_t head_ = 0;
    uint32_t tail_ = 0;
    bool overrunRaised_ = false;

    std::mutex sendMutex_;    // one message at a time on the socket
    std::mutex socketMutex_;  // connecting and closing against Stop's shutdown

    // Message loop thread only.
    std::vector<Grant> grants_;
    std::vector<ZKFlisteners*> joined_;

    plat::Thread clientThread_;
    plat::Thread loopThread_;
};

}  // namespace zkf
