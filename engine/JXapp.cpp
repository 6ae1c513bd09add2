/*
 * Implements the print server's application object: its settings from the environment, the disk
 * array options and their callbacks, start-up on the service thread, the listeners, shutdown and
 * printing of the active record. Main runs the panel through the runPanel seam, or waits headless
 * for RequestClose, then calls StopAll and maps the panel's result to an exit code. The service
 * thread loads the parameters, sets up the array, loads the queues and runs the printer link,
 * which the PrinterLinkHost overrides here serve. mutex_ and changed_ coordinate the service
 * thread's start and stop with StopServiceThread, and the close request with RunWithoutPanel.
 */
#include "engine/JXapp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "engine/print/PrintProcedure.h"
#include "engine/queues/QueueRecord.h"
#include "engine/rip/DataReceiver.h"
#include "engine/store/ArrayRebuild.h"
#include "framework/core/application/WriteFilter.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/ErrorRecord.h"
#include "framework/core/messages/MessageTable.h"
#include "framework/core/messages/RaiseError.h"
#include "framework/core/net/ZKFsocket.h"
#include "framework/core/parameters/ZKFparm.h"
#include "framework/core/parameters/ZKFparms.h"
#include "framework/http/framework_resources/FrameworkWebResources.h"
#include "framework/http/server/ZKFhttp.h"
#include "platform/os/Environment.h"
#include "platform/os/PostQueue.h"
#include "platform/os/SystemSettings.h"

namespace jx {

namespace {

// These are the button flags FilterError gives an error that arrives with none.
constexpr uint32_t kDefaultButtons = 32;

// These are message codes that RegisterMessages gives texts to; OpenListeners raises the port
// ones.
constexpr int kErrorDataPort = 243;
constexpr int kErrorStatusPort = 244;
constexpr int kErrorControlPort = 245;
constexpr int kErrorHttpPort = 246;
constexpr int kErrorRaid0 = 301;
constexpr int kErrorRaid4 = 310;
constexpr int kErrorDisk = 311;
constexpr int kErrorForeignDisk = 312;
constexpr int kErrorDisagreeingDisk = 313;
// This second value for kErrorStatusPort selects the UDP variant of its message.
constexpr uint32_t kUdpValue = 2;

// Each option list ends with nullptr.
const char* const kUnitOptions[] = {"<inch>", "cm", "mm", nullptr};
const char* const kRepeatUnitOptions[] = {"<Millimetres>", "<Meters>", nullptr};
const char* const kFractionOptions[] = {"0", "1/2", "1/3", "1/4", "1/5", "1/6", "1/7", "1/8", "<Other>", nullptr};

}  // namespace

// Returns null when the application object is not a JXapp, because the dynamic_cast fails.
JXapp* TheJXapp() {
    return dynamic_cast<JXapp*>(zkf::TheApp());
}

JXapp::Settings JXapp::Settings::FromEnvironment() {
    Settings settings;
    settings.printerAddress = plat::EnvironmentText("JX_PRINTER_ADDRESS", PrinterLinkSettings::kDefaultPrinterAddress);
    settings.listenAddress = plat::EnvironmentText("JX_LISTEN_ADDRESS", "");
    // The reader is given 80 as the default and 1 to 65535 as bounds, so the value fits uint16_t.
    settings.httpPort = uint16_t(plat::EnvironmentNumber("JX_HTTP_PORT", 80, 1, 65535));
    settings.printerHttpPort = uint16_t(plat::EnvironmentNumber("JX_PRINTER_HTTP_PORT", 80, 1, 65535));
    return settings;
}

JXapp::JXapp() : JXapp(Settings::FromEnvironment()) {}

// Members are built in declaration order: diskArray_ comes before jobs_, layouts_, queues_ and
// maintenance_, so maintenance_ receives references to built objects. ArrayOptions' callbacks
// touch queues_ and maintenance_ only when called later.
JXapp::JXapp(Settings settings)
    : settings_(std::move(settings)),
      diskArray_(ArrayOptions()),
      maintenance_(diskArray_, jobs_, layouts_, queues_, [this](int event) { PostEvent(event); }) {
    jobs_.array = &diskArray_;
    jobs_.printModes = [this] { return printer_.Modes(); };
    jobs_.dumpSource = [this] { return dumpSource_.load(); };
    // No skin yet: long layouts' thumbnails go without the shading icon.
    layouts_.array = &diskArray_;
    // This starts as the environment's address; the service thread replaces it with the command
    // line's, if one is given.
    printerAddress_ = settings_.printerAddress;
}

JXapp::~JXapp() {
    StopAll();
}

DiskArrayOptions JXapp::ArrayOptions() {
    DiskArrayOptions options;
    options.embedded = plat::EmbeddedEdition();
    ReadDiskArraySettings(options);
    // This is set after ReadDiskArraySettings, so locking stays on whatever the stored settings
    // say.
    options.lockDisks = true;
    options.raiseError = [](int code, int value) { zkf::RaiseErrorValue(code, uint32_t(value), nullptr); };
    options.raiseErrorText = [](int code, const std::string& text) { zkf::RaiseErrorCode(code, text.c_str()); };
    options.postEvent = [this](int event) { PostEvent(event); };
    options.catalogueSync = [this] { SyncSourceCatalogue(); };
    // After a member rebuild all eight queue tables are written; a failed write is logged for that
    // table and does not stop the others.
    options.memberRebuilt = [this] {
        for (QueueDatabase* table : {&queues_.source, &queues_.sourceArchive, &queues_.sourceTrash, &queues_.out,
                                     &queues_.outActive, &queues_.outPrinted, &queues_.outArchive, &queues_.outTrash})
            if (!table->Save()) zkf::TheLog().Write(jovarexLog_, "Rebuild: a queue table was not written");
    };
    options.rebuildPass = RebuildArrayPass;
    options.restorePass = RestoreLackingFiles;
    return options;
}

// A rebuild pass copied catalogue files onto the new member: the tables in memory are what
// counts, so they are written back and checked against the files now present.
void JXapp::SyncSourceCatalogue() {
    for (QueueDatabase* table : {&queues_.source, &queues_.sourceArchive, &queues_.sourceTrash}) {
        table->Save();
        maintenance_.CheckSourceDatabase(*table);
    }
}

// The seam's loader replaces both catalogue loaders; either way StartRestore follows.
void JXapp::LoadQueues() {
    if (seams_.loadQueues) {
        seams_.loadQueues();
    } else {
        maintenance_.LoadSourceQueues();
        maintenance_.LoadJobQueues();
    }
    // After the start-up's removals, so nothing it restores is removed again.
    diskArray_.StartRestore();
    zkf::TheLog().Write(jovarexLog_,
                        "Queues loaded: source %d, archive %d, trash %d; jobs %d, printed %d, archive %d, trash %d",
                        int(queues_.source.Count()), int(queues_.sourceArchive.Count()),
                        int(queues_.sourceTrash.Count()), int(queues_.out.Count()), int(queues_.outPrinted.Count()),
                        int(queues_.outArchive.Count()), int(queues_.outTrash.Count()));
}

// The order matters. The service thread, which runs the printer link, is stopped and joined first.
// Then come the listeners, their connections, the web server, the web resources, the maintenance
// thread and the rebuild.
void JXapp::StopAll() {
    StopServiceThread();
    CloseListeners();
    // A listener's close leaves its connections running (the link may come back); at the end
    // they are cut, so a job still arriving ends as a failed one and every thread is joined.
    for (auto* channel : {&channels_.dataPort, &channels_.statusPort, &channels_.controlPort})
        if (*channel) (*channel)->CloseConnections();
    zkf::StopHttpServer();
    zkf::StopFrameworkWebResources();
    maintenance_.Wait();
    diskArray_.StopRebuild();
}

void JXapp::SetChannels(Channels channels) {
    channels_ = std::move(channels);
}

// Example: with listenAddress empty and httpPort 8080, machine addresses made of one loopback
// address and the same other address twice give one URL, with ":8080" between that address and
// kWebRoot. With only loopback addresses the single host is 127.0.0.1.
std::vector<std::string> JXapp::Settings::WebPagesUrls(const std::vector<std::string>& machineAddresses) const {
    std::vector<std::string> hosts;
    if (!listenAddress.empty()) {
        hosts.push_back(listenAddress);
    } else {
        // Any address beginning with "127." is skipped, and repeats are kept once, in first-seen
        // order.
        for (const std::string& address : machineAddresses)
            if (!address.starts_with("127.") && std::find(hosts.begin(), hosts.end(), address) == hosts.end())
                hosts.push_back(address);
        if (hosts.empty()) hosts.push_back("127.0.0.1");
    }
    const std::string port = httpPort != 80 ? ":" + std::to_string(httpPort) : "";
    std::vector<std::string> urls;
    for (const std::string& host : hosts) urls.push_back("http://" + host + port + kWebRoot);
    return urls;
}

std::vector<std::string> JXapp::Settings::WebPortFailure(int error) const {
    const std::string where = (listenAddress.empty() ? "0.0.0.0" : listenAddress) + ":" + std::to_string(httpPort);
    const std::string another = "choose another port with JX_HTTP_PORT, e.g. JX_HTTP_PORT=8080";
    std::string remedy;
    // Example: EACCES on port 80 gives the root or CAP_NET_BIND_SERVICE advice, while an error of
    // 0 or any unlisted code falls to the generic advice.
    if (error == EACCES)
        remedy = "Port " + std::to_string(httpPort) + " needs root or CAP_NET_BIND_SERVICE; or " + another;
    else if (error == EADDRINUSE)
        remedy = "Another program holds the port: end it, or " + another;
    else if (error == EADDRNOTAVAIL)
        remedy = "JX_LISTEN_ADDRESS is not an address of this machine";
    else
        remedy = "Choose another port with JX_HTTP_PORT, e.g. JX_HTTP_PORT=8080";
    // The result always has two lines: the failure with strerror's text, then the remedy.
    return {"The web server cannot listen on " + where + ": " + std::strerror(error), remedy};
}

// This is locked because the service thread rewrites printerAddress_ while other threads may read
// it.
std::string JXapp::PrinterAddress() const {
    std::lock_guard lock(mutex_);
    return printerAddress_;
}

// Example: 0 gives 2, 3 or 7 gives 3, and 5 (kPanelUpdateStored) gives 1. Both 4 (kPanelClosed)
// and any other value give 0.
int JXapp::ExitCodeForPanelResult(int result) {
    switch (result) {
        case 0:
            return 2;
        case 3:
        case 7:
            return 3;
        case 5:
            return 1;
        default:
            return 0;
    }
}

// This never vetoes an error. It only fills in the default buttons when flags are zero, and a null
// error is passed through.
bool JXapp::FilterError(zkf::FormattedError* error) {
    if (error && error->flags == 0) error->flags = kDefaultButtons;
    return true;
}

void JXapp::SetPrintStatus(uint8_t request, uint32_t colour, const char* text) {
    // Only stop and abort are stored; any other request value keeps the earlier request and
    // changes only the text and colour.
    if (request == PrintControl::kStopRequest || request == PrintControl::kAbortRequest)
        printControl_.request.store(request);
    // A null text is shown as empty.
    printControl_.SetText(text ? text : "", colour);
}

// ---- main thread ------------------------------------------------------------------------

int JXapp::Main() {
    // The crash handler is installed by the program's start before this runs (no hook).
    jovarexLog_ = zkf::TheLog().RegisterSource("Jovarex");
    // These are registered before either run starts, so the panel and the services both find these
    // sources and message texts.
    networkLog_ = zkf::TheLog().RegisterSource("Network");
    RegisterMessages();
    // This blocks until the panel's loop or the headless wait ends.
    const int result = seams_.runPanel ? seams_.runPanel(*this) : RunWithoutPanel();
    // The process ends without destroying the application object.
    StopAll();
    return ExitCodeForPanelResult(result);
}

void JXapp::RegisterMessages() {
    zkf::MessageTable& table = zkf::TheMessageTable();
    table.RegisterMessage(kErrorDataPort, "<Can't open data port>", 32);
    table.RegisterMessage(kErrorStatusPort, "<Can't open status port>", 32);
    table.RegisterMessage1(kErrorStatusPort, kUdpValue, "<Can't open status port> (UDP)", 32);
    table.RegisterMessage(kErrorControlPort, "<Can't open control port>", 32);
    table.RegisterMessage(kErrorHttpPort, "<Can't open HTTP port>", 32);
    table.RegisterMessage(kErrorRaid0, "<RAID0 critical failure>", 1056);
    table.RegisterMessage(kErrorRaid4, "<RAID4 critical failure>", 1056);
    table.RegisterMessage(kErrorDisk, "<Disk #$1 failure>\n<Replace disk as soon as possible>", 32);
    table.RegisterMessage(kErrorForeignDisk, "<Disk $m belongs to another array>\n<It is left untouched>", 32);
    table.RegisterMessage(kErrorDisagreeingDisk,
                          "<Disk $m: its identity file disagrees with the array>\n<It is left untouched>", 32);
}

// Until the panel exists the program runs headless: the log opens as the panel's run opens
// it, the services start, and the run ends on RequestClose.
int JXapp::RunWithoutPanel() {
    zkf::ZKFlog& log = zkf::TheLog();
    log.CleanLog();
    log.StartErrorLogThread();
    if (!GetCommandLine().Has("-no_logs")) log.OpenFile(false);
    StartServices();
    std::unique_lock lock(mutex_);
    // The predicate ignores wake-ups on changed_ that the service thread's start and stop also
    // cause.
    changed_.wait(lock, [this] { return closeRequested_; });
    // This is the value the first RequestClose passed, so a web restart returns 3, which Main maps
    // to exit code 3.
    return closeResult_;
}

bool JXapp::CloseRequested() const {
    std::lock_guard lock(mutex_);
    return closeRequested_;
}

void JXapp::RequestClose(int panelResult) {
    {
        std::lock_guard lock(mutex_);
        // Example: a restart request (3) followed by a signal's close (4) keeps 3.
        if (!closeRequested_) closeResult_ = panelResult;  // the first request decides, as the panel's loop ends once
        closeRequested_ = true;
    }
    // The notify comes after the lock is released. It wakes all waiters, because changed_ also
    // serves StopServiceThread.
    changed_.notify_all();
}

// ---- parameters -------------------------------------------------------------------------

void JXapp::RegisterParameters() {
    // Each parameter is owned by parameters_ and lives as long as the application object.
    auto add = [this](zkf::ZKFparm* parm) { parameters_.emplace_back(parm); };
    const char* whole = "%.0lf";
    add(new zkf::ZKFparm("", "", text17, 17, "%s"));
    add(new zkf::ZKFparm("", 1, 1, 5000, static_cast<int32_t*>(nullptr), 33, whole));
    add(new zkf::ZKFparm("Settings.OutQ.ViewMode", 0, 0, 2, static_cast<int32_t*>(nullptr), 2, whole));
    add(new zkf::ZKFparm("Settings.SourceQ.ViewMode", 0, 0, 2, static_cast<int32_t*>(nullptr), 19, whole));
    // The panel holds the option lists of 44, 31 and 32.
    add(new zkf::ZKFparm("", 0, 0, 0, static_cast<uint8_t*>(nullptr), 44, nullptr));
    add(new zkf::ZKFparm("", 0, 0, 0, static_cast<uint8_t*>(nullptr), 31, nullptr));
    add(new zkf::ZKFparm("", 0, 0, 0, static_cast<uint8_t*>(nullptr), 32, nullptr));
    add(new zkf::ZKFparm("Settings.Layout.Grid", 0, 0, 1, &layoutGrid, 18, nullptr));
    // The default lies below the minimum until the printer names its maximum width.
    add(new zkf::ZKFparm("Settings.Layout.MediaWidth", 10, 0, 1800, static_cast<int32_t*>(nullptr),
                         kMediaWidthParameter, whole));
    add(new zkf::ZKFparm("Settings.Layout.Unit", 0, 1, 2, &layoutUnit, 72, kUnitOptions));
    add(new zkf::ZKFparm("Settings.Grid.Xspacing", 0, 10, 3200, static_cast<int32_t*>(nullptr), 73, whole));
    add(new zkf::ZKFparm("Settings.Grid.Yspacing", 0, 10, 3200, static_cast<int32_t*>(nullptr), 74, whole));
    add(new zkf::ZKFparm("Settings.Nesting.Xspacing", 0, 10, 3200, static_cast<int32_t*>(nullptr), 75, whole));
    add(new zkf::ZKFparm("Settings.Nesting.Yspacing", 0, 10, 3200, static_cast<int32_t*>(nullptr), 76, whole));
    add(new zkf::ZKFparm("Settings.Layout.RepeatUnit", 0, 0, 1, &layoutRepeatUnit, 77, kRepeatUnitOptions));
    add(new zkf::ZKFparm("", 0, 0, 3200, static_cast<double*>(nullptr), 57, "%.3lf"));
    add(new zkf::ZKFparm("", 0, 0, 10000000, static_cast<double*>(nullptr), 58, "%.3lf"));
    add(new zkf::ZKFparm("", 0, 0, 10000, static_cast<int32_t*>(nullptr), 59, whole));
    add(new zkf::ZKFparm("", 0, 0, 10000, static_cast<int32_t*>(nullptr), 60, whole));
    add(new zkf::ZKFparm("", 0, 0, 100, static_cast<int32_t*>(nullptr), 61, whole));
    add(new zkf::ZKFparm("", 0, 0, 10000000, static_cast<int32_t*>(nullptr), 62, whole));
    add(new zkf::ZKFparm("", 0, 0, 0, static_cast<uint8_t*>(nullptr), 63, kFractionOptions));
    add(new zkf::ZKFparm("", 0, 0, 0, static_cast<uint8_t*>(nullptr), 64, kFractionOptions));
    add(new zkf::ZKFparm("", "", 94, "%s"));
}

void JXapp::ApplyMaxMediaWidth(uint16_t maxMediaWidth) {
    zkf::ZKFparm* width = zkf::ZKFparms::Current().Lookup(kMediaWidthParameter);
    if (!width) return;
    const std::string value = width->FormatText(false);
    // The parameter is redefined with its current value and texts kept, kMinimumMediaWidth below
    // and the printer's maximum above.
    width->Define(zkf::ParmType::I32, width->Value(), kMinimumMediaWidth, width->Default(), maxMediaWidth,
                  value.c_str(), width->DefaultText().c_str(), width->FormatString(), width->RejectList(), {});
    // Example: a width of 0 when the printer reports a maximum of 1600 becomes 1600; a nonzero
    // width is left as it is.
    if (width->Value() == 0) width->SetInt(maxMediaWidth);  // notified, so the saver writes it
}

// Jobs filed before the printer answered get their modes now, and the source list shows them.
void JXapp::PrintModesLearned() {
    // The source list is refreshed only when at least one job received a mode.
    if (maintenance_.ChooseMissingPrintModes() > 0) PostEvent(DataReceiver::kEventSourceQueue);
}

// ---- service thread: the printer link ---------------------------------------------------

void JXapp::ServiceThread() {
    {
        std::lock_guard lock(mutex_);
        // If a stop was requested before the thread got here, it ends without marking itself
        // running, so StopServiceThread's wait does not block.
        if (stopping_) return;
        serviceRunning_ = true;
    }
    zkf::TheLog().Write(jovarexLog_, "Booting Version %s", kVersion);
    zkf::WriteFilter::CommitDirectory("/Firmware");
    zkf::ZKFparms::Current().Load();
    diskArray_.SetupDiskArray();
    if (!diskArray_.HeldElsewhere().empty()) {
        EndForAnotherCopy();
        return;
    }
    printer_.ClearInfo();
    if (seams_.reactivateCurrentPage) seams_.reactivateCurrentPage();
    LoadQueues();

    const zkf::CommandLine& commandLine = GetCommandLine();
    PrinterLinkSettings link;
    // The command line's printer address wins over the environment's.
    link.printerAddress = PrinterAddressOption(commandLine.text).value_or(settings_.printerAddress);
    link.offline = commandLine.Has("-no_printer");
    link.embeddedEdition = plat::EmbeddedEdition();
    if (commandLine.Has("-dump_source")) {
        dumpSource_.store(true);
        zkf::TheLog().Write(jovarexLog_, "Dump source data------------- ------- --- -- -");
    }
    // A listen address that is not IPv4 is only logged, and the sockets then listen on every
    // address.
    if (!settings_.listenAddress.empty() && !zkf::ZKFsocket::SetListenAddress(settings_.listenAddress.c_str()))
        zkf::TheLog().Write(jovarexLog_, "Listen address \"%s\" is not an IPv4 address; listening on every address",
                            settings_.listenAddress.c_str());

    PrinterLink* running = nullptr;
    {
        std::lock_guard lock(mutex_);
        printerAddress_ = link.printerAddress;
        // The link is made under mutex_ and only while not stopping. So StopServiceThread either
        // finds it and asks it to stop, or keeps it from being made.
        if (!stopping_) {
            link_ = std::make_unique<PrinterLink>(printerStatus_, printer_, *this, link);
            running = link_.get();
        }
    }
    // This runs the printer link until it stops; the lock is not held meanwhile.
    if (running) running->Run();
    {
        std::lock_guard lock(mutex_);
        serviceRunning_ = false;
    }
    // This wakes StopServiceThread, which waits for serviceRunning_ to turn false.
    changed_.notify_all();
}

// Two programs on one array would write the same files: this one ends before it loads or
// writes anything, as a copy started with "-run_once" would.
void JXapp::EndForAnotherCopy() {
    std::fprintf(stderr, "jovarex: %s. One disk array serves one program: this copy ends and leaves it untouched.\n",
                 diskArray_.HeldElsewhere().c_str());
    zkf::TheLog().Write(jovarexLog_, "This copy ends: one disk array serves one program");
    // This covers both ways the run can end: RequestClose for a headless run, and the posted close
    // for the panel's loop.
    RequestClose();
    plat::MainPostQueue().Post({plat::WM_ZKF_CLOSE, 0, 0});
    {
        // The flag is cleared as at the normal end of ServiceThread, so StopServiceThread's wait
        // ends.
        std::lock_guard lock(mutex_);
        serviceRunning_ = false;
    }
    changed_.notify_all();
}

void JXapp::StopServiceThread() {
    {
        std::unique_lock lock(mutex_);
        // This is set before waiting, so a service thread that has not yet started returns at
        // once.
        stopping_ = true;
        if (link_) link_->RequestStop();
        changed_.wait(lock, [this] { return !serviceRunning_; });
    }
    // The thread is joined only after it has reported that it stopped running.
    JoinServiceThread();
}

void JXapp::PostEvent(int code) {
    PostToMainWindow(code, 0);
}

void JXapp::OpenListeners() {
    // Each failure raises its own message and the next listener is still tried, in the order
    // control, status TCP, responder UDP, data.
    if (channels_.controlPort && !channels_.controlPort->Listen("JX-ControlPort", kControlPort, false, true))
        zkf::RaiseErrorValue(kErrorControlPort, kControlPort, nullptr);
    if (channels_.statusPort && !channels_.statusPort->Listen("JX-StatusPort", kStatusPort, true, false))
        zkf::RaiseErrorCode(kErrorStatusPort, nullptr);
    if (channels_.responder && !channels_.responder->OpenUdp("JX-Responder", kStatusPort, false))
        zkf::RaiseErrorValue(kErrorStatusPort, kUdpValue, nullptr);
    if (channels_.dataPort && !channels_.dataPort->Listen("JX-DataPort", kDataPort, true, true))
        zkf::RaiseErrorCode(kErrorDataPort, nullptr);
    // The web server stays up when the link drops; a later pass only retries a failed listen.
    zkf::HttpForward printerWeb;
    std::snprintf(printerWeb.prefix, sizeof printerWeb.prefix, "*");
    // The address is read through PrinterAddress(), so the address the service thread chose
    // applies.
    std::snprintf(printerWeb.host, sizeof printerWeb.host, "%s", PrinterAddress().c_str());
    printerWeb.port = settings_.printerHttpPort;
    if (!zkf::StartHttpServer(this, kWebRoot, settings_.httpPort, &printerWeb)) {
        const zkf::ZKFhttp* server = zkf::TheHttpServer();
        // With no server object the error is 0, which gets the generic advice.
        const std::vector<std::string> failure = settings_.WebPortFailure(server ? server->LastError() : 0);
        for (const std::string& line : failure) zkf::TheLog().Write(jovarexLog_, "%s", line.c_str());
        // The failure is logged first, then handed to the seam, then raised as the HTTP port
        // error.
        if (seams_.webServerFailed) seams_.webServerFailed(*this, failure);
        zkf::RaiseErrorCode(kErrorHttpPort, nullptr);
    } else if (seams_.startWebServer)
        seams_.startWebServer(*this);
}

void JXapp::CloseListeners() {
    if (channels_.controlPort) channels_.controlPort->Close();
    if (channels_.statusPort) channels_.statusPort->Close();
    if (channels_.dataPort) channels_.dataPort->Close();
    if (channels_.responder) channels_.responder->Close();
}

// ---- printing ---------------------------------------------------------------------------

bool JXapp::PrintActiveRecord() {
    // A copy: the procedure moves the record between tables while it runs.
    std::unique_ptr<QueueRecord> record;
    {
        // The table is locked only while checking and copying record 0; the print itself runs
        // without the guard.
        QueueDatabase::Guard guard({&queues_.outActive});
        if (queues_.outActive.Count() == 0) return false;
        record = std::make_unique<QueueRecord>(*queues_.outActive.At(0));
    }
    PrintSettings settings;
    settings.printerAddress = PrinterAddress();
    settings.noPrinter = GetCommandLine().Has("-no_printer");
    std::error_code error;
    const std::filesystem::path folder = std::filesystem::current_path(error);
    // If the working folder cannot be read, replyFolder keeps its default.
    if (!error) settings.replyFolder = folder.string();
    PrintContext context{printControl_,
                         diskArray_,
                         queues_,
                         jobs_,
                         layouts_,
                         [this](int code) { PostEvent(code); },
                         [this](char letter) { return printer_.HasExtendedCommand(letter); },
                         {},
                         std::move(settings),
                         {}};
    RunPrint(context, *record);
    return true;
}

}  // namespace jx
