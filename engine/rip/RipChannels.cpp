/*
 * Builds the status port, control port, responder and, when the hooks supply all three stores, the
 * data port. Their settings hold lambdas that capture app by reference, so app must outlive the
 * channels. Environment variables can override some time-outs before each channel is created.
 */
#include "engine/rip/RipChannels.h"

#include "engine/rip/ControlChannel.h"
#include "engine/rip/DataReceiver.h"
#include "engine/rip/NetworkResponder.h"
#include "engine/rip/StatusReporter.h"
#include "platform/os/Environment.h"
#include "platform/os/SystemSettings.h"

namespace jx {

namespace {

// Reads a millisecond setting, passing the fallback and the bounds 1 and 3600000 to the platform's
// number lookup.
int EnvironmentMs(const char* name, int fallback) {
    return int(plat::EnvironmentNumber(name, fallback, 1, 3600000));
}

}  // namespace

JXapp::Channels MakeRipChannels(JXapp& app, RipChannelHooks hooks) {
    JXapp::Channels channels;
    channels.statusPort = std::make_unique<StatusReporter>(std::make_shared<PrinterStatusLink>(app.PrinterStatus()));

    ControlChannelSettings control;
    // The lambda reads the address on each call, so a changed address is used by the next
    // connection.
    control.printerAddress = [&app] { return app.PrinterAddress(); };
    control.printerOffline = [&app] {
        // The printer counts as offline either when its status says so or when the program was
        // started with -no_printer.
        return app.PrinterStatus().IsOffline() || app.GetCommandLine().Has("-no_printer");
    };
    control.clientIdleTimeoutMs = EnvironmentMs("JX_CONTROL_IDLE_TIMEOUT_MS", control.clientIdleTimeoutMs);
    control.embeddedEdition = [] { return plat::EmbeddedEdition(); };
    // The hook is used when one is given; otherwise the app is asked to close with
    // kPanelUpdateStored.
    control.updateStored =
        hooks.updateStored ? hooks.updateStored : [&app] { app.RequestClose(JXapp::kPanelUpdateStored); };
    channels.controlPort = std::make_unique<ControlChannel>(std::move(control));

    channels.responder = std::make_unique<NetworkResponder>(&app.Printer());

    // If any of the three is missing, channels.dataPort stays empty and no data port exists.
    if (hooks.environment && hooks.receiving && hooks.source) {
        DataReceiverSettings data;
        data.environment = hooks.environment;
        data.receiving = hooks.receiving;
        data.source = hooks.source;
        // hooks was taken by value, so its probe can be moved into the settings.
        data.sourceListBusy = std::move(hooks.sourceListBusy);
        data.postEvent = [&app](int event) { app.PostEvent(event); };
        data.firstTimeoutMs = EnvironmentMs("JX_RIP_FIRST_TIMEOUT_MS", data.firstTimeoutMs);
        data.lineTimeoutMs = EnvironmentMs("JX_RIP_LINE_TIMEOUT_MS", data.lineTimeoutMs);
        channels.dataPort = std::make_unique<DataReceiver>(std::move(data));
    }
    return channels;
}

}  // namespace jx
