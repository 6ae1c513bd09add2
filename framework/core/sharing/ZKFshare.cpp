/*
 * Runs one TCP link of variable sharing, on either end. A client, configured by SetupClient and
 * the Subscribe calls, connects from its own thread and sends Hello, one request per subscription
 * and AnnouncementsDone. It then reads in MessageLoop on a second thread while the first thread
 * drains the send ring. A server connection runs Run, with its writer on a thread of its own.
 * Replies go out at once through SendDirect, while changes reported by listener lists go through
 * Queue into a fixed ring that WriterLoop sends, and sendMutex_ keeps the two from interleaving.
 * Incoming tags are subscription indexes on the client and grant indexes on the server, events
 * excepted.
 */
#include "framework/core/sharing/ZKFshare.h"

#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/RaiseError.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/sharing/ShareRegistry.h"
#include "framework/core/sharing/ZKFlisteners.h"
#include "framework/core/sharing/ZKFshvar.h"
#include "platform/os/Thread.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace zkf {

namespace {

constexpr int kReceiveTimeoutMs = 1000;
constexpr int kSendTimeoutMs = 5000;
constexpr int kConnectSliceSeconds = 2;
constexpr auto kWriterWait = std::chrono::milliseconds(1000);

// Settings shared by every link in the process; hooks, when set, replace the default posting and
// error raising.
struct Settings {
    std::mutex mutex;
    ZKFshare::Hooks hooks;
    std::string remotePrefix = "192.168.0.";
    std::chrono::milliseconds disconnectPause{2000};
};

Settings& TheSettings() {
    static Settings* settings = new Settings;
    return *settings;
}

double Finite(double value) {
    // Values from the peer that are NaN or infinite become 0 before they reach Define.
    return std::isfinite(value) ? value : 0;
}

ShareParmDescription Describe(ZKFparm& parm) {
    ShareParmDescription description;
    description.type = static_cast<uint8_t>(parm.Type());
    description.value = parm.Value();
    description.minimum = parm.Minimum();
    description.defaultValue = parm.Default();
    description.maximum = parm.Maximum();
    CopyShareText(description.text, sizeof description.text, parm.FormatText(true));
    CopyShareText(description.name, sizeof description.name, parm.Name());
    CopyShareText(description.defaultText, sizeof description.defaultText, parm.DefaultText());
    CopyShareText(description.format, sizeof description.format, parm.FormatString());
    CopyShareText(description.reject, sizeof description.reject, parm.RejectList());
    // Options that do not fit are left out; the list always ends with an empty text.
    size_t used = 0;
    if (ZKFparm::OptionList options = parm.Options()) {
        for (; *options; ++options) {
            size_t length = strlen(*options);
            // The +2 leaves room for this option's terminator and for the empty text that ends the
            // list. Example: with 1780 bytes used, a 2-character option fits (1784 is not over;
            // the zero at 1783 ends the list), but a 3-character option stops the loop.
            if (used + length + 2 > sizeof description.options) break;
            memcpy(description.options + used, *options, length + 1);
            used += length + 1;
        }
    }
    return description;
}

std::vector<std::string> OptionTexts(const ShareParmDescription& description) {
    std::vector<std::string> options;
    const char* field = description.options;
    size_t offset = 0;
    while (offset < sizeof description.options) {
        size_t length = strnlen(field + offset, sizeof description.options - offset);
        // An empty text ends the list; a list that fills the field without one ends at the field's
        // end.
        if (length == 0) break;
        options.emplace_back(field + offset, length);
        offset += length + 1;
    }
    // A trailing empty text is added so the result ends the same way the wire list does.
    options.emplace_back();
    return options;
}

}  // namespace

void ZKFshare::SetHooks(Hooks hooks) {
    std::lock_guard guard(TheSettings().mutex);
    TheSettings().hooks = std::move(hooks);
}

void ZKFshare::SetRemoteAddressPrefix(const std::string& prefix) {
    std::lock_guard guard(TheSettings().mutex);
    TheSettings().remotePrefix = prefix;
}

std::string ZKFshare::RemoteAddress(uint32_t instance) {
    std::lock_guard guard(TheSettings().mutex);
    // The last address part is the instance plus 100: instance 3 gives the prefix followed by 103.
    return TheSettings().remotePrefix + std::to_string(instance + 100);
}

void ZKFshare::SetDisconnectPause(std::chrono::milliseconds pause) {
    std::lock_guard guard(TheSettings().mutex);
    TheSettings().disconnectPause = pause;
}

void ZKFshare::Post(intptr_t command, intptr_t argument) {
    Hooks hooks;
    {
        std::lock_guard guard(TheSettings().mutex);
        // The hooks are copied under the lock and called after it is released, so a hook may
        // change the settings itself without deadlocking.
        hooks = TheSettings().hooks;
    }
    if (hooks.post) {
        hooks.post(command, argument);
    } else if (ZKFapp* app = TheApp()) {
        // With neither a hook nor an app, the post is dropped.
        app->PostToMainWindow(command, argument);
    }
}

void ZKFshare::Raise(int code, uint32_t value, const std::string& text) {
    Hooks hooks;
    {
        std::lock_guard guard(TheSettings().mutex);
        hooks = TheSettings().hooks;
    }
    if (hooks.raise) {
        hooks.raise(code, value, text);
        return;
    }
    RaiseError(code, value, 0, 0, text.c_str());
}

ZKFshare::ZKFshare() = default;

// Copies the configuration, the subscriptions and the shared ServerState; the ring, grants, joined
// lists, threads and every member not listed here start in their default state.
ZKFshare::ZKFshare(const ZKFshare& other)
    : ZKFsocket(other),
      server_(other.server_),
      subscriptions_(other.subscriptions_),
      instance_(other.instance_),
      timeout_(other.timeout_),
      localMachine_(other.localMachine_),
      serverState_(other.serverState_) {
    memcpy(shareName_, other.shareName_, sizeof shareName_);
}

ZKFshare::~ZKFshare() {
    Stop();
    // A link that handled messages without a message loop still leaves every list.
    for (ZKFlisteners* listeners : joined_) listeners->Remove(this);
}

std::unique_ptr<ZKFsocket> ZKFshare::Clone() const {
    return std::make_unique<ZKFshare>(*this);
}

bool ZKFshare::StartServer(const char* shareName, uint32_t instance) {
    CopyShareText(shareName_, sizeof shareName_, shareName ? shareName : "");
    instance_ = instance;
    server_ = true;
    serverState_ = std::make_shared<ServerState>();
    listening_ = true;
    // The port is kBasePort plus the instance, the same number ConnectToServer uses.
    return Listen("ZKFshare", static_cast<uint16_t>(kBasePort + instance), true, true);
}

void ZKFshare::SetupClient(const char* shareName, uint32_t instance, bool localMachine, uint32_t timeoutSeconds) {
    CopyShareText(shareName_, sizeof shareName_, shareName ? shareName : "");
    instance_ = instance;
    localMachine_ = localMachine;
    timeout_ = timeoutSeconds;
    server_ = false;
}

void ZKFshare::SubscribeVariable(ZKFshvar& variable, const char* name, bool twoWay) {
    std::string remote = name ? name : "";
    variable.SetName(std::string(shareName_) + "|" + remote);
    subscriptions_.push_back(
        {kVariable, static_cast<uint8_t>(twoWay), subscriptions_.size(), remote, nullptr, &variable});
}

void ZKFshare::SubscribeParameter(ZKFparm& parm, const char* name) {
    subscriptions_.push_back({kParameter, 0, subscriptions_.size(), name ? name : parm.Name(), &parm, nullptr});
}

void ZKFshare::SubscribeEvent(const char* name, uint32_t localId) {
    // Events are tagged with their local id instead of an index, so they are found by scanning.
    subscriptions_.push_back({kEvent, 0, localId, name ? name : "", nullptr, nullptr});
}

bool ZKFshare::StartClient() {
    // Refused on a server end and while an earlier client thread is still joinable.
    if (server_ || clientThread_.Joinable()) return false;
    stop_ = false;
    clientThread_ = plat::Thread("share client", [this] { ClientThread(); });
    return true;
}

void ZKFshare::Stop() {
    stop_ = true;
    if (listening_) {
        // Stopping is set on the shared state, so every clone serving a connection of this server
        // sees it through Stopping().
        serverState_->stopping = true;
        Close();
        CloseConnections();
        listening_ = false;
    }
    {
        std::lock_guard guard(socketMutex_);
        // Shutting the socket down wakes a receive or send that is blocked in another thread.
        if (Handle() >= 0) shutdown(Handle(), SHUT_RDWR);
    }
    clientThread_.Join();
}

bool ZKFshare::Stopping() const {
    return stop_.load() || (serverState_ && serverState_->stopping.load());
}

std::string ZKFshare::ConnectionName() const {
    std::lock_guard guard(ringMutex_);
    return peerName_.empty() ? std::string(shareName_) : peerName_;
}

uint32_t ZKFshare::QueuedCount() const {
    std::lock_guard guard(ringMutex_);
    // head_ and tail_ only grow, so their difference is the number of queued, unsent messages.
    return head_ - tail_;
}

void ZKFshare::PrepareForMessages(bool serverSide) {
    server_ = serverSide;
    running_ = true;
    // A server end stays not live until the peer's AnnouncementsDone; a client end is live at
    // once.
    live_ = !serverSide;
}

// ---- Client ----

void ZKFshare::ClientThread() {
    // With a timeout of 0 the client reconnects after every lost session until it is stopped;
    // otherwise it runs through one connection attempt.
    do {
        if (ConnectToServer()) RunClientSession();
    } while (timeout_ == 0 && !Stopping());
}

bool ZKFshare::ConnectToServer() {
    const std::string address = localMachine_ ? "127.0.0.1" : RemoteAddress(instance_);
    const uint16_t port = static_cast<uint16_t>(kBasePort + instance_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_);
    // Connecting in short slices keeps Stop from waiting for a long time-out.
    while (!Stopping()) {
        int slice = kConnectSliceSeconds;
        if (timeout_ > 0) {
            // Each slice is at most 2 seconds, cut to the whole seconds left before the deadline;
            // with timeout 0 there is no deadline at all.
            auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            slice = static_cast<int>(std::min<int64_t>(slice, left.count()));
        }
        std::lock_guard guard(socketMutex_);
        // Stop sets stop_ before it takes socketMutex_, so a connect that gets the lock after
        // Stop's shutdown sees Stopping here. It therefore never opens a socket that nothing would
        // shut down.
        if (Stopping()) return false;
        if (Connect("ZKFshare", address.c_str(), port, slice, true)) return true;
    }
    return false;
}

void ZKFshare::RunClientSession() {
    // Each session starts with an empty ring, no grants, no joined lists and no peer name, because
    // tags from the previous session no longer apply.
    ResetRing();
    grants_.clear();
    joined_.clear();
    {
        std::lock_guard guard(ringMutex_);
        peerName_.clear();
    }
    SetReceiveTimeout(kReceiveTimeoutMs);
    SetSendTimeout(kSendTimeoutMs);
    running_ = true;
    live_ = false;
    // The reader starts before Announce so replies are handled while requests are still going out.
    // live_ stays false meanwhile, so unforced changes are not queued until the announcements are
    // sent.
    loopThread_ = plat::Thread("share loop", [this] { MessageLoop(); });
    Announce();
    live_ = true;
    // Runs on this thread until EndOfConnection clears running_, then sends whatever is left in
    // the ring.
    WriterLoop();
    loopThread_.Join();
    {
        std::lock_guard guard(socketMutex_);
        Disconnect();
    }
    // Stopping on purpose loses no connection.
    if (!Stopping()) Raise(905, instance_, ConnectionName());
}

void ZKFshare::Announce() {
    ShareHeader header;
    header.type = static_cast<uint8_t>(ShareType::Hello);
    // Hello carries this program's share name over the whole block; the server stores it as the
    // peer name.
    SendDirect(header, ShareNameOnlyBlock(shareName_).data());
    for (const Subscription& subscription : subscriptions_) {
        header = {};
        header.tag = subscription.tag;
        if (subscription.kind == kVariable) {
            ShareNameBlock block;
            header.type = static_cast<uint8_t>(ShareType::SubscribeVariable);
            CopyShareText(block.name, sizeof block.name, subscription.name);
            block.variableType = subscription.variable->Type();
            block.variableKind = subscription.variable->Kind();
            // flag holds the two-way request recorded by SubscribeVariable.
            block.twoWay = subscription.flag;
            SendDirect(header, &block);
            continue;
        }
        header.type = static_cast<uint8_t>(subscription.kind == kParameter ? ShareType::SubscribeParameter
                                                                           : ShareType::SubscribeEvent);
        SendDirect(header, ShareNameOnlyBlock(subscription.name).data());
    }
    header = {};
    header.type = static_cast<uint8_t>(ShareType::AnnouncementsDone);
    // Header only; it makes the server end live, so changes start flowing to this client.
    SendDirect(header);
}

// ---- Server ----

void ZKFshare::Run() {
    server_ = true;
    ResetRing();
    SetReceiveTimeout(kReceiveTimeoutMs);
    SetSendTimeout(kSendTimeoutMs);
    running_ = true;
    // The writer runs on its own thread while this thread reads; MessageLoop's EndOfConnection
    // clears running_, which ends the writer before the join.
    plat::Thread writer("share writer", [this] { WriterLoop(); });
    MessageLoop();
    writer.Join();
}

// ---- Both ends ----

void ZKFshare::MessageLoop() {
    int on = 1;
    // Disables Nagle's algorithm so small value messages go out without delay.
    setsockopt(Handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ShareMessage message;
    const ShareReceive receive = [this](void* buffer, int32_t length) { return Receive(buffer, length, true); };
    for (;;) {
        ShareReadResult result = ReadShareMessage(receive, message);
        if (result == ShareReadResult::Closed) break;
        // Idle ends the loop only when stopping; a Skipped message is passed over and reading goes
        // on.
        if (result == ShareReadResult::Idle && Stopping()) break;
        if (result == ShareReadResult::Message) HandleMessage(message);
    }
    EndOfConnection();
}

void ZKFshare::EndOfConnection() {
    // Cleared first, so changes arriving during the pause are dropped unless forced.
    live_ = false;
    std::chrono::milliseconds pause;
    {
        std::lock_guard guard(TheSettings().mutex);
        pause = TheSettings().disconnectPause;
    }
    // Late changes still find the connection in the lists during the pause; they are
    // queued and dropped, never sent to a closed peer.
    const auto until = std::chrono::steady_clock::now() + pause;
    while (std::chrono::steady_clock::now() < until && !Stopping())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The lists are left only after the pause. Remove takes ShareLock(), so no send is walking a
    // list at the moment this link leaves it.
    for (ZKFlisteners* listeners : joined_) listeners->Remove(this);
    joined_.clear();
    // From here on, Queue drops everything.
    running_ = false;
    pending_.release();  // wakes the writer; an empty ring sends nothing
}

void ZKFshare::ResetRing() {
    std::lock_guard guard(ringMutex_);
    // Stale permits from the last session are drained so the writer does not wake for slots that
    // no longer exist.
    while (pending_.try_acquire()) {}
    head_ = tail_ = 0;
    overrunRaised_ = false;
}

void ZKFshare::Queue(const ShareHeader& header, const std::string& text, bool force) {
    if ((!live_ && !force) || !running_) return;
    ShareHeader stored = header;
    const bool hasText = stored.type == static_cast<uint8_t>(ShareType::ParameterValue);
    // Only parameter values carry text, capped at 100 bytes; every other type is stored as the
    // bare header.
    if (hasText)
        stored.textLength = static_cast<uint16_t>(std::min<size_t>(stored.textLength, kShareTextSize));
    else
        stored.textLength = 0;
    const size_t length = sizeof stored + stored.textLength;
    static_assert(sizeof(ShareHeader) + kShareTextSize < kSlotSize, "a queued message fits one slot");

    bool queued = false;
    std::string overrunName;
    {
        std::lock_guard guard(ringMutex_);
        if (head_ - tail_ >= kRingSlots) {
            // The new message is dropped: an unsent one is never overwritten.
            if (!overrunRaised_) overrunName = peerName_.empty() ? std::string(shareName_) : peerName_;
            // Only the first drop of a run raises 904; the next message that is queued clears the
            // flag again.
            overrunRaised_ = true;
        } else {
            auto& slot = ring_[head_ % kRingSlots];
            slot.fill(0);
            memcpy(slot.data(), &stored, sizeof stored);
            memcpy(slot.data() + sizeof stored, text.data(), std::min<size_t>(text.size(), stored.textLength));
            // The slot's last byte holds the byte count to send. Example: the text "12.5" gives
            // the header, those 4 bytes, 96 zeros and 124 in the last byte; an event gives 24.
            slot[kSlotSize - 1] = static_cast<uint8_t>(length);
            ++head_;
            overrunRaised_ = false;
            queued = true;
        }
    }
    // Signalled and raised only after ringMutex_ is released.
    if (queued)
        pending_.release();
    else if (!overrunName.empty())
        Raise(904, 0, overrunName);
}

void ZKFshare::WriterLoop() {
    while (running_) {
        // The wait is bounded so running_ is rechecked at least once a second.
        if (pending_.try_acquire_for(kWriterWait)) SendNextSlot();
    }
    // Whatever is still queued goes out before the socket closes.
    while (SendNextSlot()) {}
}

bool ZKFshare::SendNextSlot() {
    std::array<uint8_t, kSlotSize> slot;
    {
        std::lock_guard guard(ringMutex_);
        if (head_ == tail_) return false;
        // The slot is copied out so the ring lock is not held during the network send.
        slot = ring_[tail_ % kRingSlots];
        ++tail_;
    }
    // sendMutex_ keeps a queued message from landing between SendDirect's header and block.
    std::lock_guard guard(sendMutex_);
    Send(slot.data(), slot[kSlotSize - 1]);
    return true;
}

bool ZKFshare::SendDirect(const ShareHeader& header, const void* block) {
    std::lock_guard guard(sendMutex_);
    if (Send(&header, sizeof header) != static_cast<int32_t>(sizeof header)) return false;
    // The block, when given, is always the full 2080 bytes; a short send of the header or the
    // block returns false.
    if (block && Send(block, kShareBlockSize) != static_cast<int32_t>(kShareBlockSize)) return false;
    return true;
}

void ZKFshare::ReplyError(const ShareHeader& request, uint64_t code) {
    ShareHeader reply;
    reply.type = static_cast<uint8_t>(ShareType::LinkError);
    reply.tag = request.tag;
    reply.value = code;
    SendDirect(reply);
}

void ZKFshare::Join(ZKFlisteners& listeners, uint64_t tag) {
    // Only a list that accepted the link is remembered, so joined_ names exactly the lists this
    // link must leave.
    if (listeners.Add(this, tag)) joined_.push_back(&listeners);
}

uint64_t ZKFshare::AddGrant(const Grant& grant) {
    grants_.push_back(grant);
    // The grant's index is the tag the peer uses to write back to this object.
    return grants_.size() - 1;
}

// ---- Dispatch ----

void ZKFshare::HandleMessage(const ShareMessage& message) {
    // Requests are for the server, replies for the client; the rest go either way.
    switch (message.Type()) {
        case ShareType::Hello:
            if (server_) OnHello(message);
            break;
        case ShareType::SubscribeVariable:
            if (server_) OnSubscribeVariable(message);
            break;
        case ShareType::SubscribeParameter:
            if (server_) OnSubscribeParameter(message);
            break;
        case ShareType::SubscribeEvent:
            if (server_) OnSubscribeEvent(message);
            break;
        case ShareType::AnnouncementsDone:
            if (server_) live_ = true;
            break;
        case ShareType::VariableGranted:
            if (!server_) OnVariableGranted(message);
            break;
        case ShareType::DefineParameter:
        case ShareType::DefineSharedParameter:
            if (!server_) OnDefineParameter(message);
            break;
        case ShareType::EventGranted:
            if (!server_) OnEventGranted(message);
            break;
        case ShareType::LinkError:
            OnLinkError(message);
            break;
        case ShareType::VariableValue:
            OnVariableValue(message);
            break;
        case ShareType::ParameterValue:
            OnParameterValue(message);
            break;
        case ShareType::Event:
            OnEvent(message);
            break;
        default:
            break;
    }
}

const ZKFshare::Subscription* ZKFshare::SubscriptionFor(uint64_t tag, SubscriptionKind kind) const {
    if (kind == kEvent) {
        for (const Subscription& subscription : subscriptions_)
            if (subscription.kind == kEvent && subscription.tag == tag) return &subscription;
        return nullptr;
    }
    // For variables and parameters the tag is the index, checked against the entry's kind.
    if (tag >= subscriptions_.size() || subscriptions_[tag].kind != kind) return nullptr;
    return &subscriptions_[tag];
}

const ZKFshare::Grant* ZKFshare::GrantFor(uint64_t tag, SubscriptionKind kind) const {
    if (kind == kEvent) {
        for (const Grant& grant : grants_)
            if (grant.kind == kEvent && grant.eventId == tag) return &grant;
        return nullptr;
    }
    // Grants exist only for two-way variables and parameters and for subscribed events, so a
    // one-way object has no tag the peer can write through.
    if (tag >= grants_.size() || grants_[tag].kind != kind) return nullptr;
    return &grants_[tag];
}

ZKFparm* ZKFshare::ParameterFor(uint64_t tag) const {
    // On the server, writes arrive under grant tags; on the client, under the subscription tags it
    // sent.
    if (server_) {
        const Grant* grant = GrantFor(tag, kParameter);
        return grant ? grant->parm : nullptr;
    }
    const Subscription* subscription = SubscriptionFor(tag, kParameter);
    return subscription ? subscription->parm : nullptr;
}

ZKFshvar* ZKFshare::VariableFor(uint64_t tag) const {
    if (server_) {
        const Grant* grant = GrantFor(tag, kVariable);
        return grant ? grant->variable : nullptr;
    }
    const Subscription* subscription = SubscriptionFor(tag, kVariable);
    return subscription ? subscription->variable : nullptr;
}

void ZKFshare::OnHello(const ShareMessage& message) {
    std::string name = message.Name();
    std::lock_guard guard(ringMutex_);
    peerName_ = name;
}

void ZKFshare::OnSubscribeVariable(const ShareMessage& message) {
    const ShareNameBlock& request = message.NameBlock();
    // Name() reads the 40-byte name field for this message type.
    ZKFshvar* variable = ShareRegistry::Instance().FindVariable(message.Name());
    // The checks run in order: an unknown name gives 901, a different type 902, a two-way request
    // for a one-way variable 903, and a full listener list 903.
    if (!variable) return ReplyError(message.header, kShareNotFound);
    if (request.variableType != variable->Type()) return ReplyError(message.header, kShareTypeMismatch);
    if (request.twoWay && !variable->IsTwoWay()) return ReplyError(message.header, kShareBadAccess);
    if (!variable->Listeners().Add(this, message.header.tag)) return ReplyError(message.header, kShareBadAccess);
    joined_.push_back(&variable->Listeners());
    // The reply echoes the request's header, tag included. A two-way variable gets VariableGranted
    // with the grant index in value; a one-way one gets a bare acknowledgement of type None.
    ShareHeader reply = message.header;
    if (variable->IsTwoWay()) {
        reply.type = static_cast<uint8_t>(ShareType::VariableGranted);
        reply.value = AddGrant({kVariable, nullptr, variable, 0});
    } else {
        reply.type = static_cast<uint8_t>(ShareType::None);
    }
    SendDirect(reply);
    // Runs after the reply has been sent directly, so whatever it queues reaches the peer after
    // the reply.
    variable->Changed(true);
}

void ZKFshare::OnSubscribeParameter(const ShareMessage& message) {
    ShareRegistry::ExportedParameter exported;
    if (!ShareRegistry::Instance().FindParameter(message.Name(), exported))
        return ReplyError(message.header, kShareNotFound);
    ZKFlisteners& listeners = ShareRegistry::Instance().ParameterListeners(*exported.parm);
    if (!listeners.Add(this, message.header.tag)) return ReplyError(message.header, kShareBadAccess);
    joined_.push_back(&listeners);
    ShareHeader reply;
    reply.tag = message.header.tag;
    if (exported.twoWay) {
        reply.type = static_cast<uint8_t>(ShareType::DefineSharedParameter);
        reply.value = AddGrant({kParameter, exported.parm, nullptr, 0});
    } else {
        reply.type = static_cast<uint8_t>(ShareType::DefineParameter);
    }
    ShareParmDescription description = Describe(*exported.parm);
    // The description block follows the reply header under one sendMutex_ hold.
    SendDirect(reply, &description);

    ShareHeader value;
    value.type = static_cast<uint8_t>(ShareType::ParameterValue);
    value.textLength = kShareTextSize;
    value.tag = message.header.tag;
    // Forced, because this end is not live until the peer's AnnouncementsDone and the first value
    // would otherwise be dropped.
    Queue(value, exported.parm->FormatText(true), true);
}

void ZKFshare::OnSubscribeEvent(const ShareMessage& message) {
    uint32_t id = 0;
    if (!ShareRegistry::Instance().FindEvent(message.Name(), id)) return ReplyError(message.header, kShareNotFound);
    ZKFlisteners& listeners = ShareRegistry::Instance().EventListeners(id);
    if (!listeners.Add(this, message.header.tag)) return ReplyError(message.header, kShareBadAccess);
    joined_.push_back(&listeners);
    // The grant records the event id; GrantFor later matches incoming event tags against it.
    AddGrant({kEvent, nullptr, nullptr, id});
    ShareHeader reply;
    reply.type = static_cast<uint8_t>(ShareType::EventGranted);
    reply.tag = message.header.tag;
    // value carries the event id, which the client uses both as its list id and as its tag.
    reply.value = id;
    SendDirect(reply);
}

void ZKFshare::OnVariableGranted(const ShareMessage& message) {
    const Subscription* subscription = SubscriptionFor(message.header.tag, kVariable);
    // A grant for a subscription that did not ask for two-way is ignored.
    if (!subscription || !subscription->flag) return;
    // Joining the local variable's list under the grant index sends local changes back to the
    // server.
    Join(subscription->variable->Listeners(), message.header.value);
}

void ZKFshare::OnDefineParameter(const ShareMessage& message) {
    const Subscription* subscription = SubscriptionFor(message.header.tag, kParameter);
    if (!subscription) return;
    const ShareParmDescription& d = message.Description();
    // Numbers are made finite and texts bounded by their fields before the local parameter is
    // redefined.
    subscription->parm->Define(static_cast<ParmType>(d.type), Finite(d.value), Finite(d.minimum),
                               Finite(d.defaultValue), Finite(d.maximum), ShareFieldText(d.text, sizeof d.text).c_str(),
                               ShareFieldText(d.defaultText, sizeof d.defaultText).c_str(),
                               ShareFieldText(d.format, sizeof d.format).c_str(),
                               ShareFieldText(d.reject, sizeof d.reject).c_str(), OptionTexts(d));
    // Only a shared definition carries a grant in value; joining under it sends local changes back
    // to the server.
    if (message.Type() == ShareType::DefineSharedParameter)
        Join(ShareRegistry::Instance().ParameterListeners(*subscription->parm), message.header.value);
}

void ZKFshare::OnEventGranted(const ShareMessage& message) {
    // A value beyond 32 bits cannot be an event id and is ignored.
    if (!SubscriptionFor(message.header.tag, kEvent) || message.header.value > UINT32_MAX) return;
    const uint32_t id = static_cast<uint32_t>(message.header.value);
    Join(ShareRegistry::Instance().EventListeners(id), id);
}

void ZKFshare::OnLinkError(const ShareMessage& message) {
    std::string name = "?";
    const uint64_t tag = message.header.tag;
    // On a client, variable and parameter tags are indexes and an event tag is its local id, found
    // by scanning; a server end logs "?".
    if (!server_) {
        if (tag < subscriptions_.size() && subscriptions_[tag].kind != kEvent)
            name = subscriptions_[tag].name;
        else if (const Subscription* event = SubscriptionFor(tag, kEvent))
            name = event->name;
    }
    TheLog().Write(LogSource(), "link error! (%s)", name.c_str());
}

void ZKFshare::OnVariableValue(const ShareMessage& message) {
    if (ZKFshvar* variable = VariableFor(message.header.tag)) variable->ReadValue(message.header);
}

void ZKFshare::OnParameterValue(const ShareMessage& message) {
    ZKFparm* parm = ParameterFor(message.header.tag);
    if (!parm) return;
    // The text is applied to the local parameter, then the main window is told which parameter
    // changed, with -1 as the command.
    parm->SetText(message.text.c_str(), false);
    Post(-1, static_cast<intptr_t>(parm->Id()));
}

void ZKFshare::OnEvent(const ShareMessage& message) {
    const uint64_t tag = message.header.tag;
    const bool known = server_ ? GrantFor(tag, kEvent) != nullptr : SubscriptionFor(tag, kEvent) != nullptr;
    if (!known) return;
    // The tag, cut to 32 bits, is posted as the command, with the event value as its argument.
    Post(static_cast<intptr_t>(static_cast<uint32_t>(tag)), message.header.eventValue);
}

}  // namespace zkf
