/*
 * Runs the program's automation object: a global pointer, published by the constructor and
 * withdrawn by Withdraw, which other threads reach only through counted AutoHolds. Drives and
 * cycle functions are added before Start and refused while the loop runs, because the loop reads
 * the lists without locks. Start loads the debug table, starts the fieldbus (retrying while it
 * asks for a restart) and spawns the loop thread. The loop repeats RunCycle (wait, read inputs,
 * drive phases, cycle functions, write outputs, statistics) until Stop clears running_ or a
 * failure ends it, then empties the lists itself. Static helpers give status texts, ready flags
 * and waits on axis events.
 */
#include "framework/automation/cycle/ZKFauto.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/automation/cycle/RealtimePriority.h"
#include "framework/automation/cycle/TimerfdWaiter.h"
#include "framework/automation/drives/DriveMessages.h"
#include "framework/automation/drives/ZKFdrv.h"
#include "framework/automation/fieldbus/AutomationFlags.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/core/application/ZKFapp.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/MessageTable.h"
#include "framework/core/messages/RaiseError.h"

namespace zkf {

namespace {

// TheAuto() reads the pointer without a lock; holds take it, and count themselves, under the
// lock that the destructor takes to withdraw it.
std::atomic<ZKFauto*> g_auto{nullptr};

// The lock guards publishing and withdrawing g_auto and every object's holders_ count; released is
// signalled when a count drops to zero, which is what Withdraw waits for.
struct AutoHolders {
    std::mutex mutex;
    std::condition_variable released;
};

AutoHolders& Holders() {
    static auto* holders = new AutoHolders;  // outlives every static monitor and object
    return *holders;
}

// Fractional, so phases shorter than a millisecond still show in the slow-cycle log.
double TicksToMs(int64_t ticks) {
    return static_cast<double>(ticks) / kAutoTicksPerMs;
}

}  // namespace

ZKFauto* TheAuto() {
    return g_auto.load(std::memory_order_acquire);
}

// Reading the pointer under the lock Withdraw takes means a hold either finds null or is counted
// before Withdraw checks holders_, so no hold outlives the object.
AutoHold::AutoHold() {
    std::lock_guard lock(Holders().mutex);
    automation_ = g_auto.load(std::memory_order_acquire);
    if (automation_) ++automation_->holders_;
}

AutoHold::~AutoHold() {
    if (!automation_) return;
    AutoHolders& holders = Holders();
    std::lock_guard lock(holders.mutex);
    // Only the last hold to end wakes the waiting Withdraw.
    if (--automation_->holders_ == 0) holders.released.notify_all();
}

// RetainDrive ignores null, so an empty hold takes no reference.
DriveHold::DriveHold(ZKFdrv* drive) : drive_(drive) {
    ZKFauto::RetainDrive(drive_);
}

DriveHold& DriveHold::operator=(DriveHold&& other) noexcept {
    // Without the self-move guard, Reset would release the drive and then copy the pointer it had
    // just cleared, losing the reference.
    if (this != &other) {
        Reset();
        drive_ = other.drive_;
        other.drive_ = nullptr;
    }
    return *this;
}

void DriveHold::Reset() {
    // ReleaseDrive also nulls drive_ and deletes the drive when this was its last reference.
    ZKFauto::ReleaseDrive(drive_);
}

ZKFauto::ZKFauto(ACC_FIELDBUS& bus) : bus_(&bus), waiterFactory_(MakeTimerfdWaiter) {
    std::lock_guard lock(Holders().mutex);
    g_auto.store(this, std::memory_order_release);
}

ZKFauto::~ZKFauto() {
    Withdraw();
}

void ZKFauto::Withdraw() {
    {
        AutoHolders& holders = Holders();
        std::unique_lock lock(holders.mutex);
        ZKFauto* self = this;
        // Clears the pointer only while it still names this object, so the base destructor's
        // second call, or an object published later, is left untouched.
        g_auto.compare_exchange_strong(self, nullptr);
        // The wait releases the lock; only holds counted before the pointer was cleared remain,
        // because new holds find null.
        holders.released.wait(lock, [this] { return holders_ == 0; });
    }
    // A second call finds thread_ not joinable and returns at once.
    Stop();
}

void ZKFauto::RegisterDriveErrors() {
    RegisterDriveMessages(TheMessageTable());
}

void ZKFauto::FieldbusCallback(const char* text) {
    // The hold keeps the object alive while OnEvent runs; a null text becomes an empty string.
    if (AutoHold automation; automation) automation->OnEvent(text ? text : "");
}

// ---- Lists ----

bool ZKFauto::AddDrive(ZKFdrv* drive) {
    if (!drive) return false;
    // frozen_ is set while the loop runs, which reads the slots without locks.
    if (frozen_.load()) {
        TheLog().Write(logSource_, "AddDrive %s refused: the automation loop runs", drive->Name());
        return false;
    }
    int count = DriveCount();
    // The last slot always stays null, so with 128 slots the 128th add is refused.
    if (count >= kDriveSlots - 1) {
        TheLog().Write(logSource_, "AddDrive %s refused: %d drives at most", drive->Name(), kDriveSlots - 1);
        return false;
    }
    // The drive and its device share one log source registered under the drive's name.
    drive->logSource = TheLog().RegisterSource(drive->Name());
    if (ACC_DEV* device = drive->Device()) device->logSource = drive->logSource;
    // The slot is stored before the count, so a reader that sees the new count through
    // DriveCount's acquire also sees the drive.
    drives_[count].store(drive, std::memory_order_release);
    driveCount_.store(count + 1, std::memory_order_release);
    return true;
}

ZKFdrv* ZKFauto::GetDrive(int index) const {
    return index >= 0 && index < DriveCount() ? drives_[index].load(std::memory_order_acquire) : nullptr;
}

DriveHold ZKFauto::HoldDrive(int index) const {
    // CloseAndEmpty clears the slots under this lock, so a drive is either retained while still
    // listed or not found at all.
    std::lock_guard lock(listMutex_);
    return DriveHold(GetDrive(index));
}

bool ZKFauto::AddFunction(CycleFunction function, void* argument) {
    if (!function) return false;
    if (frozen_.load()) {
        TheLog().Write(logSource_, "AddFunction refused: the automation loop runs");
        return false;
    }
    for (int k = 0; k < kFunctionSlots; ++k) {
        // The same function and argument pair is accepted again without taking a second slot.
        if (functions_[k] == function && arguments_[k] == argument) return true;
    }
    for (int k = 0; k < kFunctionSlots; ++k) {
        // Slots are only ever filled at the first gap and emptied all together, so they stay
        // contiguous and RunCycle can stop at the first null.
        if (!functions_[k]) {
            functions_[k] = function;
            arguments_[k] = argument;
            return true;
        }
    }
    // All slots taken.
    return false;
}

void ZKFauto::RetainDrive(ZKFdrv* drive) {
    if (drive) drive->references.fetch_add(1);
}

void ZKFauto::ReleaseDrive(ZKFdrv*& holder) {
    ZKFdrv* drive = holder;
    holder = nullptr;
    // fetch_sub returns the previous count; 1 means this release dropped the last reference.
    if (drive && drive->references.fetch_sub(1) == 1) delete drive;
}

void ZKFauto::CloseAndEmpty() {
    int count = DriveCount();
    // Drives are closed while still listed, then unfrozen so AddDrive and drive changes are
    // accepted again.
    for (int i = 0; i < count; ++i) drives_[i].load()->Close();
    SetFrozen(false);
    std::lock_guard lock(listMutex_);
    // The count goes first: a reader that still saw the old count finds null, never a stale drive.
    driveCount_.store(0, std::memory_order_release);
    for (auto& slot : drives_) slot.store(nullptr, std::memory_order_release);
    // Cycle functions are dropped too, so a later Start begins with none.
    std::fill(std::begin(functions_), std::end(functions_), nullptr);
    std::fill(std::begin(arguments_), std::end(arguments_), nullptr);
}

void ZKFauto::Clear() {
    // The running loop reads the lists unlocked, so they are never emptied under it from here.
    if (IsRunning()) {
        TheLog().Write(logSource_, "Clear refused: the automation loop runs");
        return;
    }
    CloseAndEmpty();
}

void ZKFauto::SetFrozen(bool frozen) {
    frozen_.store(frozen);
    for (int i = 0; i < DriveCount(); ++i) drives_[i].load()->SetFrozen(frozen);
}

// ---- Start and stop ----

void ZKFauto::ApplyDebugTable() {
    // Only the first kStatisticsDrives drives have entries, here and in the statistics.
    for (int i = 0; i < DriveCount() && i < kStatisticsDrives; ++i) {
        ZKFdrv* drive = drives_[i].load();
        ACC_DEV* device = drive->Device();
        if (!device) continue;
        uint8_t* byte = debug_.At(device->line, device->node);
        // A null byte (position outside the table) gives the default level.
        uint8_t value = byte ? *byte : DebugTable::kDefaultLevel;
        // One byte holds the drive's log level bits plus the receive and transmit logging flags.
        drive->logLevel = value & DebugTable::kLevelMask;
        device->logRx = (value & DebugTable::kLogRx) != 0;
        device->logTx = (value & DebugTable::kLogTx) != 0;
    }
}

bool ZKFauto::Start() {
    // A second Start while running succeeds without doing anything.
    if (IsRunning()) return true;
    logSource_ = TheLog().RegisterSource("A.Loop");
    {
        std::lock_guard lock(debugMutex_);
        debug_.Load(debugFile_);
        ApplyDebugTable();
    }
    static std::once_flag messagesRegistered;
    // Runs once per process, however often Start is called.
    std::call_once(messagesRegistered, [] { RegisterFieldbusMessages(TheMessageTable()); });

    AutomationFlags& flags = TheAutomationFlags();
    if (ZKFapp* app = TheApp()) {
        // The application can only set these shared flags, never clear them.
        if (app->noAuto) flags.noAuto = true;
        if (app->debugAuto) flags.debugAuto = true;
    }
    // noAuto starts neither fieldbus nor loop; debugAuto starts the loop without the fieldbus.
    bool startLoop = !flags.noAuto.load();
    if (startLoop && !flags.debugAuto.load()) {
        // Only a latched restart-required error retries; any other failure undoes the start and
        // returns false.
        while (!bus_->StartFieldBus(&ZKFauto::FieldbusCallback)) {
            FieldbusError error = bus_->LatchedError();
            if (error.code != kFbRestartRequired) {
                // Without a latch the failure was already shown (a node state on its drive).
                if (error.code != 0) {
                    PostFieldBusError(error.code, error.value1, error.value2, error.value3, error.text.c_str());
                } else {
                    TheLog().Write(logSource_, "Fieldbus start failed");
                }
                CloseAndEmpty();
                bus_->StopFieldBus();
                bus_->ReleaseDevices();
                return false;
            }
            TheLog().Write(logSource_, "Acc.Connect: restart required...");
            // noAuto is checked on every retry, so setting it ends the retries and Start returns
            // true with no loop.
            if (flags.noAuto.load()) {
                startLoop = false;
                break;
            }
        }
    }
    if (startLoop) {
        bus_->Clock().SleepMs(bus_->Timing().beforeLoopMs);
        TheLog().Write(logSource_, "Starting automation loop");
        // running_ and the frozen lists are set before the thread exists, so the loop's first
        // check sees true and additions are refused from its first cycle.
        running_.store(true, std::memory_order_release);
        SetFrozen(true);
        bus_->SetLoopRunning(true);
        thread_ = plat::Thread("A.Loop", [this] { Loop(); });
    }
    if (ZKFapp* app = TheApp()) {
        // Info lines are posted whether or not the loop started; drives with an empty text are
        // skipped.
        for (int i = 0; i < DriveCount(); ++i) {
            ZKFdrv* drive = drives_[i].load();
            if (drive->InfoText()[0]) app->SetInfoLine(drive->Name(), drive->InfoText());
        }
    }
    return true;
}

void ZKFauto::Stop() {
    if (loopThread_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
        // Joining its own thread would never return, so inside the loop only the flag is cleared
        // and the loop does its own cleanup.
        running_.store(false, std::memory_order_release);  // the loop ends by itself
        return;
    }
    if (!thread_.Joinable()) return;
    running_.store(false, std::memory_order_release);
    thread_.Join();
    // An empty thread makes the next Stop return at the joinable check.
    thread_ = plat::Thread();
    loopThread_.store(std::thread::id(), std::memory_order_release);
    // The fieldbus is stopped only after the join, so the loop's final WriteOutputs has already
    // run.
    bus_->SetLoopRunning(false);
    bus_->StopFieldBus();
    bus_->ReleaseDevices();
}

// ---- The loop ----

int32_t ZKFauto::PeriodMsForMode(uint8_t mode) {
    // For example mode 4 gives 3 ms, while mode 1 and any mode from 6 up give 5 ms.
    if (mode == 0) return 1;
    if (mode >= 2 && mode <= 5) return mode - 1;
    return 5;
}

void ZKFauto::Loop() {
    // Stored before anything else, so a Stop called from this thread takes the early branch.
    loopThread_.store(std::this_thread::get_id(), std::memory_order_release);
    AskRealtimePriority(kLoopRealtimePriority, "Automation loop", logSource_);
    uint32_t thresholdMs = statistics_.slowThresholdMs.load();
    // Zero means unset; the default is stored back so monitors show the threshold in force.
    if (thresholdMs == 0) {
        thresholdMs = kDefaultSlowThresholdMs;
        statistics_.slowThresholdMs.store(thresholdMs);
    }
    const int64_t thresholdTicks = int64_t{thresholdMs} * kAutoTicksPerMs;
    // Read once, so SetMode during the loop takes effect only at the next Start.
    const uint8_t mode = mode_.load();
    std::unique_ptr<CycleWaiter> waiter =
        waiterFactory_ ? waiterFactory_(PeriodMsForMode(mode), mode == 0 ? bus_->RxEvent().Fd() : -1) : nullptr;
    Window window;
    window.start = bus_->Clock().Now();
    // The first window uses firstWindowMs; CloseWindow gives every later one windowMs.
    window.lengthTicks = int64_t{bus_->Timing().firstWindowMs} * kAutoTicksPerMs;
    window.tx = bus_->txPdosQueued.load();
    window.rx = bus_->rxPdosReceived.load();
    if (!waiter) TheLog().Write(logSource_, "Automation loop: no cycle timer");
    while (waiter && running_.load(std::memory_order_acquire)) {
        if (!RunCycle(*waiter, window, thresholdTicks)) break;
    }
    // Cleared here as well, so IsRunning is false after a loop ended by failure rather than by
    // Stop.
    running_.store(false, std::memory_order_release);
    CloseAndEmpty();
    // Outputs are written once more after the drives have been closed.
    bus_->WriteOutputs();
    waiter.reset();
    bus_->Clock().SleepMs(bus_->Timing().loopExitMs);
    TheLog().Write(logSource_, "Automation loop exit OK");
}

bool ZKFauto::HandleFieldbusFailure() {
    FieldbusError error = bus_->LatchedError();
    // No latched code means nothing to post, and the loop keeps running.
    if (error.code == 0) return true;
    // Returns whether the bus cleared the error; false ends the loop.
    return PostFieldBusError(error.code, error.value1, error.value2, error.value3, error.text.c_str());
}

// Records six times: before the wait, after waking, after reading inputs, after the drive input
// phases, after functions and output exchange, after writing outputs.
bool ZKFauto::RunCycle(CycleWaiter& waiter, Window& window, int64_t thresholdTicks) {
    AutomationClock& clock = bus_->Clock();
    Phases p;
    p.t[0] = clock.Now();
    // The per-cycle SDO counters start from zero here, so the sums read after WriteOutputs cover
    // this cycle only.
    bus_->ClearCycleStatistics();
    statistics_.cycles.fetch_add(1, std::memory_order_relaxed);

    CycleWake wake = waiter.Wait();
    if (wake == CycleWake::Failed) {
        TheLog().Write(logSource_, "Automation loop: the cycle timer failed");
        return false;
    }
    if (wake == CycleWake::Event && mode_.load() == 0) statistics_.fastCycles.fetch_add(1, std::memory_order_relaxed);

    p.t[1] = clock.Now();
    // A failed read ends the loop only when the latched error could not be cleared.
    if (!bus_->ReadInputs() && !HandleFieldbusFailure()) return false;

    p.t[2] = clock.Now();
    const int count = DriveCount();
    ZKFdrv* drives[kDriveSlots];
    // Pointers are copied once so every phase sees the same drives; AddDrive and Clear are refused
    // while the loop runs.
    for (int i = 0; i < count; ++i) drives[i] = drives_[i].load(std::memory_order_relaxed);
    // Each phase runs for every drive before the next begins, so all inputs are exchanged before
    // any command is copied.
    for (int i = 0; i < count; ++i) drives[i]->BeforeInputs();
    for (int i = 0; i < count; ++i) drives[i]->ExchangeInputs();
    for (int i = 0; i < count; ++i) drives[i]->CopyCommands();
    for (int i = 0; i < count; ++i) drives[i]->AfterInputs();

    p.t[3] = clock.Now();
    // Cycle functions run after every drive's inputs and before any drive's outputs are exchanged.
    for (int k = 0; k < kFunctionSlots && functions_[k]; ++k) functions_[k](arguments_[k]);
    for (int i = 0; i < count; ++i) drives[i]->ExchangeOutputs();
    for (int i = 0; i < count; ++i) drives[i]->AfterOutputs();

    p.t[4] = clock.Now();
    if (!bus_->WriteOutputs() && !HandleFieldbusFailure()) return false;

    p.t[5] = clock.Now();
    // The span includes the wait, so it approaches the period even when work is short.
    const int64_t cycleTicks = p.t[5] - p.t[0];
    statistics_.lastCycleTicks.store(cycleTicks, std::memory_order_relaxed);
    if (cycleTicks > statistics_.maxCycleTicks.load(std::memory_order_relaxed)) {
        statistics_.maxCycleTicks.store(cycleTicks, std::memory_order_relaxed);
    }
    const uint32_t writes = bus_->cycleSdo.writes.load(), reads = bus_->cycleSdo.reads.load();
    const int64_t writeTicks = bus_->cycleSdo.writeTicks.load(), readTicks = bus_->cycleSdo.readTicks.load();
    statistics_.sdoWritesTotal.fetch_add(writes, std::memory_order_relaxed);
    statistics_.sdoWriteBytesTotal.fetch_add(bus_->cycleSdo.writeBytes.load(), std::memory_order_relaxed);
    statistics_.sdoReadsTotal.fetch_add(reads, std::memory_order_relaxed);
    statistics_.sdoReadBytesTotal.fetch_add(bus_->cycleSdo.readBytes.load(), std::memory_order_relaxed);

    // A window closes at the first cycle ending past its length, so windows run slightly long.
    if (p.t[5] - window.start > window.lengthTicks) CloseWindow(window, p.t[5]);

    if (cycleTicks > thresholdTicks) {
        statistics_.slowCycles.fetch_add(1, std::memory_order_relaxed);
        // Counts cycles whose wait alone exceeded the threshold.
        if (p.t[1] - p.t[0] > thresholdTicks) statistics_.sleepOverruns.fetch_add(1, std::memory_order_relaxed);
        // A cycle slowed only by SDO transfers made inside it is expected, not logged.
        if (cycleTicks - readTicks - writeTicks > thresholdTicks) {
            LogSlowCycle(p, cycleTicks, writes, writeTicks, reads, readTicks);
        }
    }
    return true;
}

void ZKFauto::CloseWindow(Window& window, int64_t now) {
    constexpr auto r = std::memory_order_relaxed;
    const uint32_t cycles = statistics_.cycles.load(r);
    const uint32_t slow = statistics_.slowCycles.load(r);
    const uint32_t fast = statistics_.fastCycles.load(r);
    // Unsigned differences stay correct even when a total wraps past its maximum.
    const uint32_t inWindow = cycles - window.cycles;
    // An empty window leaves the percentages and averages unchanged rather than dividing by zero.
    if (inWindow > 0) {
        // Integer percent, e.g. 12 slow of 1000 cycles gives 1.
        statistics_.slowPercent.store((slow - window.slow) * 100u / inWindow, r);
        statistics_.fastPercent.store((fast - window.fast) * 100u / inWindow, r);
        // Window length over cycle count, e.g. 1000 ms over 1000 cycles gives 1.0 ms.
        float average = static_cast<float>(TicksToMs(now - window.start) / inWindow);
        statistics_.averageMs.store(average, r);
        if (average > statistics_.maxAverageMs.load(r)) statistics_.maxAverageMs.store(average, r);
    }
    const uint32_t writes = statistics_.sdoWritesTotal.load(r), reads = statistics_.sdoReadsTotal.load(r);
    statistics_.sdoWritesWindow.store(writes - window.sdoWrites, r);
    statistics_.sdoReadsWindow.store(reads - window.sdoReads, r);
    const uint32_t tx = bus_->txPdosQueued.load(r), rx = bus_->rxPdosReceived.load(r);
    statistics_.txPdosWindow.store(tx - window.tx, r);
    statistics_.rxPdosWindow.store(rx - window.rx, r);
    for (int i = 0; i < DriveCount() && i < kStatisticsDrives; ++i) {
        ACC_DEV* device = drives_[i].load()->Device();
        if (!device) continue;
        uint32_t sent = device->txSent.load(r), received = device->rxReceived.load(r);
        // Each device keeps its own baseline, updated as its window closes.
        statistics_.txPdosPerDrive[i].store(sent - device->txAtWindow, r);
        statistics_.rxPdosPerDrive[i].store(received - device->rxAtWindow, r);
        device->txAtWindow = sent;
        device->rxAtWindow = received;
    }
    // The new window starts now, with the current totals as its baselines.
    window = Window{now, int64_t{bus_->Timing().windowMs} * kAutoTicksPerMs, cycles, slow, fast, writes, reads, tx, rx};
}

void ZKFauto::LogSlowCycle(const Phases& p, int64_t cycleTicks, uint32_t writes, int64_t writeTicks, uint32_t reads,
                           int64_t readTicks) {
    constexpr auto r = std::memory_order_relaxed;
    TheLog().Write(logSource_, "Cycle Abs:%dms, MxAbs:%dms, Avg:%.1fms, MxAvg:%.1fms, SC:%d FL:%d",
                   static_cast<int>(cycleTicks / kAutoTicksPerMs),
                   static_cast<int>(statistics_.maxCycleTicks.load(r) / kAutoTicksPerMs),
                   static_cast<double>(statistics_.averageMs.load(r)),
                   static_cast<double>(statistics_.maxAverageMs.load(r)),
                   static_cast<int>(statistics_.slowCycles.load(r)), static_cast<int>(statistics_.fastCycles.load(r)));
    // The SDO line appears only when the cycle made transfers.
    if (writes + reads > 0) {
        TheLog().Write(logSource_, "TxSdo: %d=%dms, RxSdo: %d=%dms", static_cast<int>(writes),
                       static_cast<int>(writeTicks / kAutoTicksPerMs), static_cast<int>(reads),
                       static_cast<int>(readTicks / kAutoTicksPerMs));
    }
    TheLog().Write(logSource_, "Slp: %.3f Rcv: %.3f, Rd+Exc: %.3f, Fnc+Wr: %.3f, Send: %.3f",
                   TicksToMs(p.t[1] - p.t[0]), TicksToMs(p.t[2] - p.t[1]), TicksToMs(p.t[3] - p.t[2]),
                   TicksToMs(p.t[4] - p.t[3]), TicksToMs(p.t[5] - p.t[4]));
}

// ---- Errors ----

bool ZKFauto::PostFieldBusError(int32_t code, uint32_t v1, uint32_t v2, uint32_t v3, const char* text) {
    // The clear result is returned even when no record is formatted or OnError drops it.
    bool cleared = bus_->ClearFieldBusError();
    ErrorRecord record;
    record.code = code;
    record.value1 = v1;
    record.value2 = v2;
    record.value3 = v3;
    record.text = text ? text : "";
    if (std::unique_ptr<FormattedError> error = TheMessageTable().FormatError(record, false)) {
        if (OnError(*error)) PostError(std::move(error));
    }
    return cleared;
}

// ---- Debug flags ----

bool ZKFauto::SaveDebugFlags() {
    // Called from the drive monitor too, beside a loop that empties the list and a stop that
    // releases the devices.
    std::lock_guard lock(debugMutex_);
    for (int i = 0; i < DriveCount() && i < kStatisticsDrives; ++i) {
        // Holding drive and device keeps both alive if the loop empties the list or a stop
        // releases the devices meanwhile.
        const DriveHold drive = HoldDrive(i);
        const std::shared_ptr<ACC_DEV> device = drive ? drive->HoldDevice() : nullptr;
        uint8_t* byte = device ? debug_.At(device->line, device->node) : nullptr;
        if (!byte) continue;
        // Bits other than the level and the two logging flags are kept as they were.
        uint8_t keep =
            *byte & static_cast<uint8_t>(~(DebugTable::kLevelMask | DebugTable::kLogTx | DebugTable::kLogRx));
        *byte = static_cast<uint8_t>(keep | (drive->logLevel.load() & DebugTable::kLevelMask) |
                                     (device->logTx.load() ? DebugTable::kLogTx : 0) |
                                     (device->logRx.load() ? DebugTable::kLogRx : 0));
    }
    if (debug_.Save(debugFile_)) return true;
    TheLog().Write(logSource_, "Cannot write %s", debugFile_.c_str());
    return false;
}

DebugTable ZKFauto::DebugFlags() const {
    std::lock_guard lock(debugMutex_);
    // Returns a copy taken under the lock, not a view of the live table.
    return debug_;
}

void ZKFauto::SetDebugFile(std::string path) {
    std::lock_guard lock(debugMutex_);
    debugFile_ = std::move(path);
}

// ---- Texts, flags and waits ----

const char* ZKFauto::AxisStatusText(ZKFdrv* drive, int axis, int* code) {
    // Per-thread, so concurrent callers without a record never share the buffer; the text stays
    // valid until this thread's next such call.
    thread_local char offline[80];
    int result = -1;
    AxisRecord* record = drive ? drive->Axis(axis) : nullptr;
    // With a record, the text is written into the record's own statusText.
    char* out = record ? record->statusText : offline;
    constexpr size_t kSize = sizeof AxisRecord::statusText;
    char text[128] = {};
    // Checks run in order: offline, error, warning, ready, not ready, so an error hides a warning.
    if (!record) {
        std::snprintf(out, kSize, "Offline");
    } else if (drive->Query("ErrorMessage", text, sizeof text, axis)) {
        // The message is cut to the status text's room.
        std::snprintf(out, kSize, "Error: %.*s", int(kSize) - 8, text);
        result = -3;
    } else if (drive->Query("WarningMessage", text, sizeof text, axis)) {
        // Here the prefix takes nine characters plus the NUL.
        std::snprintf(out, kSize, "Warning: %.*s", int(kSize) - 10, text);
        result = -2;
    } else if (record->ready.load()) {
        std::snprintf(out, kSize, "Ready");
        result = 1;
    } else {
        std::snprintf(out, kSize, "Not ready!");
        result = 0;
    }
    if (code) *code = result;
    return out;
}

const char* ZKFauto::ErrorText(ZKFdrv* drive) {
    // Per-thread buffer, reset first, so a null drive yields an empty text.
    thread_local char text[128];
    text[0] = '\0';
    if (drive) drive->Query("ErrorMessage", text, sizeof text, -1);
    return text;
}

const char* ZKFauto::WarningText(ZKFdrv* drive) {
    thread_local char text[128];
    text[0] = '\0';
    if (drive) drive->Query("WarningMessage", text, sizeof text, -1);
    return text;
}

uint32_t ZKFauto::PackFlags(std::initializer_list<ZKFdrv*> drives) {
    uint32_t flags = 0;
    int bit = 0;
    for (ZKFdrv* drive : drives) {
        // Entries past the 32nd are ignored.
        if (bit >= 32) break;
        AxisRecord* axis = drive ? drive->Axis(0) : nullptr;
        // A null drive or missing axis leaves its bit clear but still uses its position.
        if (axis && axis->ready.load()) flags |= 1u << bit;
        ++bit;
    }
    return flags;
}

uint32_t ZKFauto::PackFlags(std::initializer_list<DriveAxis> axes) {
    uint32_t flags = 0;
    int bit = 0;
    for (const DriveAxis& entry : axes) {
        if (bit >= 32) break;
        AxisRecord* axis = entry.drive ? entry.drive->Axis(entry.axis) : nullptr;
        if (axis && axis->ready.load()) flags |= 1u << bit;
        ++bit;
    }
    return flags;
}

int ZKFauto::WaitAxes(int32_t timeoutMs, AxisRecord* const* axes, int count, bool all) {
    std::vector<const AxisEvent*> events;
    for (int k = 0; axes && k < count; ++k) {
        // Null axes are left out of the wait.
        if (axes[k]) events.push_back(&axes[k]->done);
    }
    bool ended = WaitForEvents(events, all, timeoutMs);
    for (int k = 0; axes && k < count; ++k) {
        // An error on any listed axis returns -1 whatever the wait's outcome.
        if (axes[k] && axes[k]->errorCode.load() != 0) return -1;
    }
    return ended ? 1 : 0;
}

int ZKFauto::WaitAxes(int32_t timeoutMs, bool all, std::initializer_list<ZKFdrv*> drives) {
    std::vector<AxisRecord*> axes;
    for (ZKFdrv* drive : drives) {
        // Axis(0) may be null; the array overload skips null entries.
        if (drive) axes.push_back(drive->Axis(0));
    }
    return WaitAxes(timeoutMs, axes.data(), static_cast<int>(axes.size()), all);
}

int ZKFauto::WaitAxes(int32_t timeoutMs, bool all, std::initializer_list<AxisRecord*> axes) {
    return WaitAxes(timeoutMs, axes.begin(), static_cast<int>(axes.size()), all);
}

namespace {

int WaitOne(int32_t timeoutMs, ZKFdrv* drive, int axis) {
    // A time-out of 0 starts the request and returns without waiting.
    if (timeoutMs == 0) return 2;
    AxisRecord* record = drive->Axis(axis);
    // A drive without that axis passes a count of 0, so no event is waited for.
    return ZKFauto::WaitAxes(timeoutMs, &record, record ? 1 : 0, true);
}

}  // namespace

int ZKFauto::StartAndWait(int32_t timeoutMs, ZKFdrv* drive, int axis, const JogRequest& r) {
    if (!drive) return -2;
    drive->Jog(axis, r.on, r.value, r.v1, r.v2, r.v3);
    return WaitOne(timeoutMs, drive, axis);
}

int ZKFauto::StartAndWait(int32_t timeoutMs, ZKFdrv* drive, int axis, const MoveRequest& r) {
    if (!drive) return -2;
    drive->Move(axis, r.mode, r.target, r.v1, r.v2, r.v3, r.v4);
    return WaitOne(timeoutMs, drive, axis);
}

int ZKFauto::StartAndWait(int32_t timeoutMs, ZKFdrv* drive, int axis, const HomeRequest& r) {
    if (!drive) return -2;
    drive->Home(axis, r.v1, r.v2);
    return WaitOne(timeoutMs, drive, axis);
}

AutoStatisticsSnapshot ZKFauto::ReadStatistics() {
    AutoHold automation;
    // The hold keeps the object alive while its statistics are copied.
    return automation ? automation->statistics_.Snapshot() : AutoStatisticsSnapshot{};
}

}  // namespace zkf
