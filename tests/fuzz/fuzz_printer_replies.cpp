// Feeds arbitrary bytes to what reads the printer's replies: the mode list, the status
// fields, and 256-byte information blocks applied as updates of a running link.
#include <cstdint>
#include <cstring>
#include <span>

#include "engine/printer/PrintModeList.h"
#include "engine/printer/PrinterLink.h"
#include "platform/os/SystemControl.h"

using namespace zkf;
using namespace jx;

namespace {

class NullHost : public PrinterLinkHost {
public:
    void PostEvent(int) override {}
    void ApplyMaxMediaWidth(uint16_t) override {}
    void OpenListeners() override {}
    void CloseListeners() override {}
};

// The clock is never really set from fuzzed dates.
class RefusingControl : public plat::SystemControl {
public:
    bool Shutdown(plat::ShutdownMode) override { return false; }
    bool SetClock(int64_t, int) override { return false; }
};

struct Fixture {
    Fixture() { plat::UseSystemControl(&control); }
    RefusingControl control;
    PrinterStatusChannel status;
    PrinterState state;
    NullHost host;
    PrinterLink link{status, state, host, PrinterLinkSettings{}};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Fixture fixture;
    const std::span<const uint8_t> bytes(data, size);

    for (const PrintModeRecord& mode : ParsePrintModeList(bytes))
        if (mode.Name().size() > PrintModeRecord::kNameSize || mode.EndsList()) __builtin_trap();
    (void)PrinterStatusFields::From(bytes);
    fixture.state.SetExtended(bytes);
    (void)fixture.state.HasExtendedCommand('U');

    for (size_t at = 0; at + sizeof(PrinterInfoBlock) <= size; at += sizeof(PrinterInfoBlock)) {
        PrinterInfoBlock update;
        std::memcpy(&update, data + at, sizeof update);
        fixture.link.ApplyUpdate(update);
        // Kept as sent, but never longer than its field (an unterminated field fills it).
        if (fixture.state.Information().size() > sizeof update.information) __builtin_trap();
    }
    if (size >= sizeof(PrinterInfoBlock)) {
        PrinterInfoBlock block;
        std::memcpy(&block, data, sizeof block);
        fixture.state.SetInfo(block);
        (void)PlanDataPortAddress({"DataPort-1GbE"}, block.DataPortAddress(), block.DataPortMask());
    }
    return 0;
}
