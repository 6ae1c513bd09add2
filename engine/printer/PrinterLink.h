#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/printer/PrinterInfoBlock.h"
#include "engine/printer/PrinterState.h"
#include "engine/printer/PrinterStatusChannel.h"
#include "framework/core/net/ZKFsocket.h"

namespace jx {

// What the printer link needs from the application around it.
class PrinterLinkHost {
public:
    virtual ~PrinterLinkHost() = default;
    // Application event to the panel (45: printer information changed).
    virtual void PostEvent(int code) = 0;
    // The printer's maximum media width bounds the layout's media width.
    virtual void ApplyMaxMediaWidth(uint16_t maxMediaWidth) = 0;
    // The printer's mode list arrived (it is in the printer state already).
    virtual void PrintModesLearned() {}
    // The program's own listeners, opened once the printer answered and closed when the link drops.
    virtual void OpenListeners() = 0;
    virtual void CloseListeners() = 0;
};

struct PrinterLinkSettings {
    static constexpr const char* kDefaultPrinterAddress = "192.168.10.1";

    std::string printerAddress = kDefaultPrinterAddress;
    uint16_t statusPort = 9101;
    uint16_t controlPort = 9102;
    bool offline = false;           // "-no_printer": replies from files, no link
    bool embeddedEdition = false;   // sets the data-port adapter's address
    int connectAttemptSeconds = 3;  // one bounded attempt; the link keeps trying
    std::chrono::milliseconds reconnectPause{1000};
    // A dead control link is noticed by TCP keepalive, not by the printer's silence.
    int keepAliveIdleSeconds = 10;
    int keepAliveIntervalSeconds = 3;
    int keepAliveProbes = 3;
    int updateCompletionMs = 5000;  // for the rest of an update once it began
};

// The data-port adapter and address to set, when the printer's texts are sound.
struct DataPortAddress {
    std::string adapter;
    std::string address;
    std::string mask;
};
std::optional<DataPortAddress> PlanDataPortAddress(const std::vector<std::string>& adapterNames,
                                                   std::string_view address, std::string_view mask);

// "-ip:" followed by up to 15 characters, up to a blank or the end; nothing when absent.
std::optional<std::string> PrinterAddressOption(const std::string& commandLine);

// The printer link: learns the printer's modes, commands and information on the status port,
// opens the program's listeners, then holds the control-port connection and follows its
// updates, starting over whenever it breaks.
class PrinterLink {
public:
    static constexpr const char* kControlLinkName = "PrinterControl";
    static constexpr int kEventPrinterInformation = 45;

    PrinterLink(PrinterStatusChannel& status, PrinterState& state, PrinterLinkHost& host, PrinterLinkSettings settings);
    ~PrinterLink();
    PrinterLink(const PrinterLink&) = delete;
    PrinterLink& operator=(const PrinterLink&) = delete;

    // The link loop; returns after a stop request, or at once after the listeners in offline mode.
    void Run();
    // Any thread; Run returns within about a connect attempt.
    void RequestStop();
    bool StopRequested() const { return stop_.load(); }

    // Steps of the loop, public for tests.
    void LearnPrinter();
    // One update from the control port; false when the link byte changed (the link ends).
    bool ApplyUpdate(const PrinterInfoBlock& update);
    void ApplyClock(const PrinterSystemTime& time);

    // Connections made to the control port so far.
    int ControlConnections() const { return controlConnections_.load(); }

private:
    bool ConnectStatus();
    bool ConnectControl();
    void ReportUnreachable(const char* port, uint16_t number, int error);
    void ReportReached(const char* port, uint16_t number);
    void FollowUpdates();
    void EndLink();
    void SetDataPortAddress(const PrinterInfoBlock& info);
    void EnableKeepAlive();
    bool Pause(std::chrono::milliseconds duration);
    // The control connection as RequestStop may shut it (under stopMutex_; false once stopping).
    bool AdoptControl();
    void DisconnectControl();

    PrinterStatusChannel& status_;
    PrinterState& state_;
    PrinterLinkHost& host_;
    const PrinterLinkSettings settings_;
    uint8_t jovarexLog_ = 0;
    uint8_t networkLog_ = 0;
    zkf::ZKFsocket control_;
    std::atomic<bool> stop_{false};
    std::mutex stopMutex_;
    std::condition_variable stopChanged_;
    int controlSocket_ = -1;  // under stopMutex_
    std::atomic<int> controlConnections_{0};
    bool clockRefusalLogged_ = false;
    uint8_t learnedState_ = 0;  // from the last information reply
};

}  // namespace jx
