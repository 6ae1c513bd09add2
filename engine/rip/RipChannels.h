#pragma once
// Builds the four channels the RIP talks to, wired to the print server's application object,
// for JXapp::SetChannels.
#include <functional>

#include "engine/JXapp.h"

namespace jx {

struct JobEnvironment;
class QueueDatabase;

struct RipChannelHooks {
    // Where received jobs are stored and listed; without them the data port is not opened.
    JobEnvironment* environment = nullptr;
    QueueDatabase* receiving = nullptr;
    QueueDatabase* source = nullptr;
    // The source list's "rows selected or pressed" probe (any thread).
    std::function<bool()> sourceListBusy;
    // An update package was stored: the panel's loop should end with 5. Without it the
    // program is closed as by RequestClose.
    std::function<void()> updateStored;
};

// Time-outs of the data port may be shortened for tests with JX_RIP_FIRST_TIMEOUT_MS and
// JX_RIP_LINE_TIMEOUT_MS; JX_CONTROL_IDLE_TIMEOUT_MS is how long a silent control client may
// hold the control port.
JXapp::Channels MakeRipChannels(JXapp& app, RipChannelHooks hooks);

}  // namespace jx
