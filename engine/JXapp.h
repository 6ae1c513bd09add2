#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/printer/PrintControl.h"
#include "engine/printer/PrinterLink.h"
#include "engine/printer/PrinterState.h"
#include "engine/printer/PrinterStatusChannel.h"
#include "engine/queues/CatalogueMaintenance.h"
#include "engine/queues/LayoutEnvironment.h"
#include "engine/queues/QueueTables.h"
#include "engine/store/DiskArray.h"
#include "engine/store/JobEnvironment.h"
#include "framework/core/application/ZKFapp.h"

namespace zkf {
class ZKFparm;
class ZKFsocket;
}  // namespace zkf

namespace jx {

// The print server's application object: owns the channels towards the RIP and the printer,
// the printer's state, the print status shared by the print procedure and the panel, the disk
// array with its job store and queue tables. Its service thread sets up the array, loads the
// queues and then runs the printer link.
class JXapp : public zkf::ZKFapp, public PrinterLinkHost {
public:
    static constexpr const char* kVersion = "3.0";
    static constexpr uint16_t kDataPort = 9100;
    static constexpr uint16_t kStatusPort = 9101;
    static constexpr uint16_t kControlPort = 9102;
    static constexpr const char* kWebRoot = "/jovarex/";
    static constexpr int kMediaWidthParameter = 71;
    static constexpr int kMinimumMediaWidth = 500;
    // Results of the panel's loop that the program end maps to exit codes.
    static constexpr int kPanelClosed = 4;
    static constexpr int kPanelUpdateStored = 5;

    // Settings from the service's environment: JX_PRINTER_ADDRESS (the printer controller,
    // default 192.168.10.1; "-ip:" overrides it for the run), JX_LISTEN_ADDRESS (where the
    // program's own ports listen, default every address), JX_HTTP_PORT (the web server, default
    // 80) and JX_PRINTER_HTTP_PORT (the printer's web server that foreign requests go to, 80).
    struct Settings {
        std::string printerAddress = PrinterLinkSettings::kDefaultPrinterAddress;
        std::string listenAddress;
        uint16_t httpPort = 80;
        uint16_t printerHttpPort = 80;
        static Settings FromEnvironment();
        // Where a browser finds the pages: "http://<address>[:<port>]/jovarex/", the port only
        // when it is not 80. Listening on every address: one per IPv4 address of the machine
        // (machineAddresses), loopback only when it has no other.
        std::vector<std::string> WebPagesUrls(const std::vector<std::string>& machineAddresses) const;
        // When the web server cannot listen (error: the system's): what failed, then what to do.
        std::vector<std::string> WebPortFailure(int error) const;
    };

    // What the layers above hand in at start (the include graph points down only).
    struct Seams {
        // Creates the panel as main window (1920 x 1080, grid 24 x 18), runs it and returns
        // its result. Without one the program runs headless until RequestClose.
        std::function<int(JXapp&)> runPanel;
        std::function<void()> reactivateCurrentPage;
        // The source queues, then the job queues; the catalogue's own loaders when empty.
        std::function<void()> loadQueues;
        std::function<void(JXapp&)> startWebServer;  // once the web server listens
        // When it cannot listen, with the lines of WebPortFailure.
        std::function<void(JXapp&, const std::vector<std::string>&)> webServerFailed;
    };

    // The program's listening channels, built by the channels' own code.
    struct Channels {
        std::unique_ptr<zkf::ZKFsocket> dataPort;     // "JX-DataPort", TCP 9100
        std::unique_ptr<zkf::ZKFsocket> statusPort;   // "JX-StatusPort", TCP 9101
        std::unique_ptr<zkf::ZKFsocket> controlPort;  // "JX-ControlPort", TCP 9102
        std::unique_ptr<zkf::ZKFsocket> responder;    // "JX-Responder", UDP 9101
    };

    JXapp();
    explicit JXapp(Settings settings);
    ~JXapp() override;

    int Main() override;
    void ServiceThread() override;
    void RegisterParameters() override;
    bool FilterError(zkf::FormattedError* error) override;

    // Before InitInstance.
    void SetSeams(Seams seams) { seams_ = std::move(seams); }
    void SetChannels(Channels channels);

    // Ends a headless run as the panel's close does; any thread.
    // Ends a headless run as the panel's loop would end with `panelResult` (4: closed,
    // 5: an update package was stored); any thread.
    void RequestClose(int panelResult = kPanelClosed);
    bool CloseRequested() const;

    // The panel's stop (3) or abort (4) request with the status colour and text.
    void SetPrintStatus(uint8_t request, uint32_t colour, const char* text);

    static int ExitCodeForPanelResult(int result);

    PrinterStatusChannel& PrinterStatus() { return printerStatus_; }
    PrinterState& Printer() { return printer_; }
    const PrinterState& Printer() const { return printer_; }
    DiskArray& Array() { return diskArray_; }
    JobEnvironment& Jobs() { return jobs_; }
    LayoutEnvironment& Layouts() { return layouts_; }
    QueueTables& Queues() { return queues_; }
    CatalogueMaintenance& Maintenance() { return maintenance_; }
    PrintControl& Print() { return printControl_; }
    bool DumpSource() const { return dumpSource_.load(); }
    // The debug strip of the panel switches the data dump on and off.
    void SetDumpSource(bool on) { dumpSource_.store(on); }
    std::string PrinterAddress() const;
    uint32_t JovarexLog() const { return jovarexLog_; }
    uint32_t NetworkLog() const { return networkLog_; }
    int64_t CounterFrequency() const { return counterFrequency_; }

    // Prints Out_Active's record 0 on the calling thread (the panel's command thread on event
    // 52); false when the table is empty.
    bool PrintActiveRecord();

    // Variables bound to the layout switches.
    uint8_t layoutGrid = 0;
    uint8_t layoutUnit = 1;
    uint8_t layoutRepeatUnit = 0;
    char text17[64] = {};

    // What the printer link asks of the application: event 45, the media width limits, the modes
    // of jobs filed before the printer answered, and the listeners in their order (control,
    // status, discovery, data, then the web server).
    void PostEvent(int code) override;
    void ApplyMaxMediaWidth(uint16_t maxMediaWidth) override;
    void PrintModesLearned() override;
    void OpenListeners() override;
    void CloseListeners() override;

private:
    DiskArrayOptions ArrayOptions();
    void SyncSourceCatalogue();
    void EndForAnotherCopy();
    void LoadQueues();
    void RegisterMessages();
    int RunWithoutPanel();
    void StopServiceThread();
    // Program end: the threads that use the store stop before it goes.
    void StopAll();

    const Settings settings_;
    Seams seams_;
    PrinterStatusChannel printerStatus_;
    PrinterState printer_;
    PrintControl printControl_;
    // The store outlives the channels and the maintenance thread that write into it.
    DiskArray diskArray_;
    JobEnvironment jobs_;
    LayoutEnvironment layouts_;
    QueueTables queues_;
    CatalogueMaintenance maintenance_;
    Channels channels_;
    std::atomic<bool> dumpSource_{false};
    uint32_t jovarexLog_ = 0;
    uint32_t networkLog_ = 0;
    int64_t counterFrequency_ = 10000000;  // the monotonic clock in 100 ns ticks
    mutable std::mutex mutex_;
    std::string printerAddress_;         // under mutex_
    std::unique_ptr<PrinterLink> link_;  // under mutex_ while it is made
    bool stopping_ = false;              // under mutex_
    bool serviceRunning_ = false;        // under mutex_
    bool closeRequested_ = false;        // under mutex_
    int closeResult_ = kPanelClosed;     // under mutex_
    std::condition_variable changed_;
    std::vector<std::unique_ptr<zkf::ZKFparm>> parameters_;
};

// The application object as the print server's; null when another application runs.
JXapp* TheJXapp();

}  // namespace jx
