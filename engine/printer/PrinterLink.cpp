/*
 * Drives the printer connection on one thread: Run connects the status channel, learns modes,
 * extended commands and the information block, opens the host's listeners, then connects the
 * control port, sends the 32-byte hello and reads 256-byte updates until a read fails or the link
 * byte changes, then tears down and starts over. RequestStop ends it from any thread by setting
 * stop_, waking Pause through stopChanged_ and shutting the adopted control socket. stop_,
 * controlSocket_ and the wait share stopMutex_, so no stop is missed between a check and a wait or
 * a connect.
 */
#include "engine/printer/PrinterLink.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "framework/core/log/ZKFlog.h"
#include "platform/os/NetworkAdapters.h"
#include "platform/os/SystemControl.h"

namespace jx {

namespace {

constexpr const char* kFastAdapter = "DataPort-10GbE";
constexpr const char* kSlowAdapter = "DataPort-1GbE";
constexpr std::size_t kMaxAddressLength = 15;
// A try that fails after 300 ms is followed by a 700 ms pause; one that fails after 3 s gets no
// pause.
constexpr auto kMinimumTryInterval = std::chrono::seconds(1);
constexpr int kUpdatePollMs = 200;

// The 32 bytes that open the link: two NUL-padded 16-byte fields.
struct LinkHello {
    char command[16] = "jx_connect";
    char version[16] = "3.0";
};
static_assert(sizeof(LinkHello) == 32);

}  // namespace

// Refuses an address that is not a dotted quad and a mask whose prefix length is not positive. The
// 10 GbE name is chosen whenever it is listed; otherwise the 1 GbE name is returned whether or not
// it is listed.
std::optional<DataPortAddress> PlanDataPortAddress(const std::vector<std::string>& adapterNames,
                                                   std::string_view address, std::string_view mask) {
    const std::string addressText(address);
    const std::string maskText(mask);
    if (!plat::IsDottedQuad(addressText) || plat::MaskPrefixLength(maskText) <= 0) return std::nullopt;
    const bool fast = std::find(adapterNames.begin(), adapterNames.end(), kFastAdapter) != adapterNames.end();
    return DataPortAddress{fast ? kFastAdapter : kSlowAdapter, addressText, maskText};
}

std::optional<std::string> PrinterAddressOption(const std::string& commandLine) {
    const std::size_t at = commandLine.find("-ip:");
    if (at == std::string::npos) return std::nullopt;
    std::string address;
    for (std::size_t i = at + 4; i < commandLine.size() && address.size() < kMaxAddressLength; ++i) {
        if (commandLine[i] == ' ') break;
        address += commandLine[i];
    }
    return address;
}

PrinterLink::PrinterLink(PrinterStatusChannel& status, PrinterState& state, PrinterLinkHost& host,
                         PrinterLinkSettings settings)
    : status_(status), state_(state), host_(host), settings_(std::move(settings)) {
    jovarexLog_ = zkf::TheLog().RegisterSource("Jovarex");
    networkLog_ = zkf::TheLog().RegisterSource("Network");
    status_.AllowRequests();
}

PrinterLink::~PrinterLink() {
    stop_.store(true);
    DisconnectControl();
}

// stop_ is stored under stopMutex_ so a Pause cannot miss the wake-up between its predicate check
// and its wait, and the shutdown happens while controlSocket_ still names control_'s socket.
void PrinterLink::RequestStop() {
    {
        std::lock_guard lock(stopMutex_);
        stop_.store(true);
        // A printer that accepts and never answers would hold the stop for every reply's time-out.
        if (controlSocket_ >= 0) shutdown(controlSocket_, SHUT_RDWR);
    }
    status_.Interrupt();
    stopChanged_.notify_all();
}

// controlSocket_ is cleared before the socket closes, so RequestStop never shuts a handle that is
// already closed and may have been reused.
void PrinterLink::DisconnectControl() {
    {
        std::lock_guard lock(stopMutex_);
        controlSocket_ = -1;
    }
    control_.Disconnect();
}

// True when the whole duration passed without a stop, false as soon as one is requested; the
// predicate also absorbs spurious wake-ups.
bool PrinterLink::Pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(stopMutex_);
    return !stopChanged_.wait_for(lock, duration, [this] { return stop_.load(); });
}

void PrinterLink::Run() {
    bool listenersOpen = false;
    while (!StopRequested()) {
        if (settings_.offline || status_.IsOffline())
            status_.SetOffline(true);
        else if (!ConnectStatus())
            break;
        LearnPrinter();
        // A stop asked for while the printer was being learned opens nothing any more.
        if (StopRequested()) break;
        if (settings_.embeddedEdition) SetDataPortAddress(state_.Info());
        host_.OpenListeners();
        listenersOpen = true;
        if (status_.IsOffline()) return;  // the listeners serve from the reply files for the rest of the run
        // ConnectControl fails only on a stop; the listeners opened above are then closed after
        // the loop.
        if (!ConnectControl()) break;
        // The information reply's state counts from here: without a control connection it is 0.
        state_.SetState(learnedState_);
        // The hello goes out as two 16-byte sends; a short send skips the updates and the link is
        // ended and retried.
        const LinkHello hello;
        if (control_.Send(hello.command, sizeof hello.command) == int32_t(sizeof hello.command) &&
            control_.Send(hello.version, sizeof hello.version) == int32_t(sizeof hello.version))
            FollowUpdates();
        EndLink();
        // EndLink has closed the listeners already, so the closing after the loop must not repeat
        // it.
        listenersOpen = false;
        if (!StopRequested()) zkf::TheLog().Write(jovarexLog_, "Printer link lost; reconnecting");
        Pause(settings_.reconnectPause);
    }
    if (listenersOpen) host_.CloseListeners();
    DisconnectControl();
    state_.SetState(0);
}

// Once per outage, not per try: the address and the cause tell the operator what to check.
void PrinterLink::ReportUnreachable(const char* port, uint16_t number, int error) {
    zkf::TheLog().Write(networkLog_, "Printer not reachable at %s:%d (%s port): %s", settings_.printerAddress.c_str(),
                        int(number), port, std::strerror(error));
    zkf::TheLog().Write(networkLog_,
                        "Trying again until it answers; the printer's address is set by -ip: or JX_PRINTER_ADDRESS");
}

void PrinterLink::ReportReached(const char* port, uint16_t number) {
    zkf::TheLog().Write(networkLog_, "Printer reached at %s:%d (%s port)", settings_.printerAddress.c_str(),
                        int(number), port);
}

// Logs the first failure of an outage and, only if one was logged, the eventual success.
bool PrinterLink::ConnectStatus() {
    // Each try is bounded so a stop request is seen; tries are at least a second apart.
    bool reported = false;
    while (!StopRequested()) {
        const auto start = std::chrono::steady_clock::now();
        int error = 0;
        if (status_.ConnectLink(settings_.printerAddress, settings_.statusPort, settings_.connectAttemptSeconds,
                                &error)) {
            if (reported) ReportReached("status", settings_.statusPort);
            return true;
        }
        if (!std::exchange(reported, true)) ReportUnreachable("status", settings_.statusPort, error);
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent < kMinimumTryInterval)
            Pause(std::chrono::duration_cast<std::chrono::milliseconds>(kMinimumTryInterval - spent));
    }
    return false;
}

bool PrinterLink::ConnectControl() {
    bool reported = false;
    while (!StopRequested()) {
        const auto start = std::chrono::steady_clock::now();
        // Set before each connect; updateCompletionMs bounds the hello's sends and the reading of
        // an update's remaining bytes.
        control_.SetReceiveTimeout(settings_.updateCompletionMs);
        control_.SetSendTimeout(settings_.updateCompletionMs);
        // The connection counts only once AdoptControl has published it; if a stop came first it
        // is dropped.
        if (control_.Connect(kControlLinkName, settings_.printerAddress.c_str(), settings_.controlPort,
                             settings_.connectAttemptSeconds, false) &&
            AdoptControl()) {
            EnableKeepAlive();
            ++controlConnections_;
            zkf::TheLog().Write(networkLog_, "Printer control link up (%s:%d)", settings_.printerAddress.c_str(),
                                int(settings_.controlPort));
            return true;
        }
        if (!std::exchange(reported, true)) ReportUnreachable("control", settings_.controlPort, control_.LastError());
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent < kMinimumTryInterval)
            Pause(std::chrono::duration_cast<std::chrono::milliseconds>(kMinimumTryInterval - spent));
    }
    return false;
}

// With the default settings a vanished peer is noticed after 10 s idle plus 3 probes 3 s apart,
// about 19 s.
void PrinterLink::EnableKeepAlive() {
    const int fd = control_.Handle();
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &settings_.keepAliveIdleSeconds, sizeof(int));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &settings_.keepAliveIntervalSeconds, sizeof(int));
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &settings_.keepAliveProbes, sizeof(int));
}

// Polls in 200 ms slices so a stop is seen quickly; a timeout or EINTR polls again, while any
// other poll error, a short receive or a changed link byte returns to Run, which ends the link.
void PrinterLink::FollowUpdates() {
    while (!StopRequested()) {
        pollfd ready{control_.Handle(), POLLIN, 0};
        const int polled = poll(&ready, 1, kUpdatePollMs);
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        if (polled < 0) return;
        PrinterInfoBlock update;
        if (control_.Receive(&update, sizeof update) != int32_t(sizeof update)) return;
        if (!ApplyUpdate(update)) return;
    }
}

// Sharing the lock with RequestStop means either RequestStop finds the handle and shuts it, or
// this sees the stop and closes the connection itself.
bool PrinterLink::AdoptControl() {
    std::lock_guard lock(stopMutex_);
    if (stop_.load()) {
        control_.Disconnect();
        return false;
    }
    controlSocket_ = control_.Handle();
    return true;
}

void PrinterLink::EndLink() {
    // The state byte is cleared before the listeners and the socket go, so no reader sees the old
    // state while the link ends.
    state_.SetState(0);
    host_.CloseListeners();
    DisconnectControl();
}

// The three requests are independent: a missing reply skips only its own part, so modes can be
// stored even when the information request goes unanswered.
void PrinterLink::LearnPrinter() {
    PrinterReply modeList = status_.Request(PrinterRequest::kPrintModeList);
    // A printer that takes the connection and stays silent would otherwise leave the operator
    // with a panel waiting and nothing in the log.
    if (!modeList && !status_.IsOffline() && !StopRequested())
        zkf::TheLog().Write(networkLog_, "Printer at %s:%d (status port) took the connection but does not answer",
                            settings_.printerAddress.c_str(), int(settings_.statusPort));
    if (PrinterReply& reply = modeList) {
        PrintModes modes = ParsePrintModeList(*reply);
        zkf::TheLog().Write(jovarexLog_, "List of printing modes:");
        for (const PrintModeRecord& mode : modes)
            zkf::TheLog().Write(jovarexLog_, "- %.*s", int(mode.Name().size()), mode.Name().data());
        state_.SetModes(std::move(modes));
        host_.PrintModesLearned();
    }
    if (PrinterReply reply = status_.Request(PrinterRequest::kExtendedCommands)) state_.SetExtended(*reply);
    // The block's state is kept in learnedState_ rather than published, because Run publishes it
    // only after the control port connects.
    if (PrinterReply reply = status_.Request(PrinterRequest::kJovarexInfo)) {
        // A short reply updates only the bytes it covers.
        PrinterInfoBlock block = state_.Info();
        // A 130-byte reply, for example, covers the texts, state and link byte but leaves
        // maxMediaWidth and the date as previously stored.
        std::memcpy(&block, reply->data(), std::min(reply->size(), sizeof block));
        state_.SetInfo(block);
        learnedState_ = block.state;
        host_.ApplyMaxMediaWidth(block.maxMediaWidth);
        host_.PostEvent(kEventPrinterInformation);
    }
}

// Only the state, the information text, the clock and the link byte are taken from an update; the
// event is posted only when the bounded text differs.
bool PrinterLink::ApplyUpdate(const PrinterInfoBlock& update) {
    zkf::TheLog().Write(networkLog_, "Jovarex data update");
    state_.SetState(update.state);
    if (update.Information() != state_.Information()) {
        state_.SetInformation(update);
        host_.PostEvent(kEventPrinterInformation);
    }
    if (update.dateTime.IsSet()) ApplyClock(update.dateTime);
    // Storing the new byte before returning false lets the next connection compare against it
    // instead of ending again at once.
    if (update.linkByte != state_.LinkByte()) {
        state_.SetLinkByte(update.linkByte);
        zkf::TheLog().Write(networkLog_, "Printer asked for a new link");
        return false;
    }
    return true;
}

// One flag covers both refusals and is never cleared, so only the first invalid date or refused
// clock setting is logged.
void PrinterLink::ApplyClock(const PrinterSystemTime& time) {
    bool valid = time.IsValid();
    time_t seconds = 0;
    if (valid) {
        seconds = time_t(time.UtcSeconds());
        // timegm moves 31 April to 1 May; such a date is not one the printer meant.
        std::tm check{};
        // A result of -1 counts as a timegm failure; the day and month read back must equal the
        // sent ones, which also catches something like day 30 of month 2.
        valid = seconds != time_t(-1) && gmtime_r(&seconds, &check) && check.tm_mday == time.day &&
                check.tm_mon == time.month - 1;
    }
    if (!valid) {
        if (!clockRefusalLogged_) {
            clockRefusalLogged_ = true;
            zkf::TheLog().Write(networkLog_, "Printer date %04u-%02u-%02u %02u:%02u:%02u is not valid; clock not set",
                                time.year, time.month, time.day, time.hour, time.minute, time.second);
        }
        return;
    }
    if (!plat::TheSystemControl().SetClock(int64_t(seconds), time.milliseconds) && !clockRefusalLogged_) {
        clockRefusalLogged_ = true;
        zkf::TheLog().Write(networkLog_, "The system refused to set the clock to the printer's time");
    }
}

void PrinterLink::SetDataPortAddress(const PrinterInfoBlock& info) {
    if (info.DataPortAddress().empty() || info.DataPortMask().empty()) return;
    std::vector<std::string> names;
    for (const plat::NetworkAdapter& adapter : plat::ListNetworkAdapters()) names.push_back(adapter.name);
    const std::optional<DataPortAddress> plan = PlanDataPortAddress(names, info.DataPortAddress(), info.DataPortMask());
    if (!plan) {
        zkf::TheLog().Write(networkLog_, "Data port address from the printer is not valid; not set");
        return;
    }
    zkf::TheLog().Write(networkLog_, "ip address %s/%d dev %s", plan->address.c_str(),
                        plat::MaskPrefixLength(plan->mask), plan->adapter.c_str());
    if (!plat::SetAdapterStatic(plan->adapter, plan->address, plan->mask))
        zkf::TheLog().Write(networkLog_, "Setting the address of %s failed", plan->adapter.c_str());
}

}  // namespace jx
