#pragma once
// The timed automation cycle: one object per program that owns the drive list and the cycle
// functions, runs one high-priority loop thread woken by a periodic timer (or by fieldbus input),
// moves fieldbus inputs into drive variables, calls the cycle functions, sends the outputs, and
// keeps the cycle statistics the monitors show. Readers must treat a missing object (TheAuto()
// null) as no drives and zero statistics.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>

#include "framework/automation/cycle/AutoStatistics.h"
#include "framework/automation/cycle/CycleWaiter.h"
#include "framework/automation/cycle/DebugTable.h"
#include "framework/automation/drives/AxisRecord.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/core/messages/ErrorRecord.h"
#include "platform/os/Thread.h"

namespace zkf {

class ZKFdrv;

struct JogRequest {
    int32_t on = 1;
    uint8_t value = 0;
    int32_t v1 = INT32_MIN, v2 = INT32_MIN, v3 = INT32_MIN;
};
struct MoveRequest {
    int32_t mode = 0;
    int32_t target = 0;
    int32_t v1 = INT32_MIN, v2 = INT32_MIN, v3 = INT32_MIN, v4 = INT32_MIN;
};
struct HomeRequest {
    int32_t v1 = INT32_MIN, v2 = INT32_MIN;
};
struct DriveAxis {
    ZKFdrv* drive = nullptr;
    int axis = 0;
};

// One reference to a drive (ZKFauto::RetainDrive), let go when the hold ends: a reader on another
// thread keeps the drive whole while the automation empties its list and the application
// releases the drive meanwhile.
class DriveHold {
public:
    DriveHold() = default;
    explicit DriveHold(ZKFdrv* drive);
    ~DriveHold() { Reset(); }
    DriveHold(const DriveHold&) = delete;
    DriveHold& operator=(const DriveHold&) = delete;
    DriveHold(DriveHold&& other) noexcept : drive_(other.drive_) { other.drive_ = nullptr; }
    DriveHold& operator=(DriveHold&& other) noexcept;

    ZKFdrv* get() const { return drive_; }
    ZKFdrv* operator->() const { return drive_; }
    explicit operator bool() const { return drive_ != nullptr; }
    void Reset();

private:
    ZKFdrv* drive_ = nullptr;
};

class ZKFauto {
public:
    static constexpr int kDriveSlots = 128;  // null-terminated: 127 drives at most
    static constexpr int kFunctionSlots = 128;
    static constexpr int kStatisticsDrives = AutoStatistics::kDrives;
    static constexpr uint32_t kDefaultSlowThresholdMs = 10;
    using CycleFunction = void (*)(void* argument);

    explicit ZKFauto(ACC_FIELDBUS& bus = TheFieldbus());
    // Withdraws the object (below). A subclass calls Withdraw() first in its own destructor: until
    // then other threads still run its hooks (a drive's error, the fieldbus's progress) and the
    // loop its cycle, on members its destructor is about to end.
    virtual ~ZKFauto();
    ZKFauto(const ZKFauto&) = delete;
    ZKFauto& operator=(const ZKFauto&) = delete;

    // ---- Hooks ----
    // Offered every error record before the application's filter; false drops it.
    virtual bool OnError(FormattedError& error) { return true; }
    // Start-up progress text from the fieldbus.
    virtual void OnEvent(const char* text) {}
    virtual bool Hook2() { return false; }

    // Registers the drive messages 501-515; uses no object state (runs at every program start).
    static void RegisterDriveErrors();
    // Handed to the fieldbus; forwards its text to OnEvent of the program's object.
    static void FieldbusCallback(const char* text);

    // ---- Lists (filled before Start; refused while the loop runs) ----
    bool AddDrive(ZKFdrv* drive);
    // Null after the last drive, and for every index once the loop has ended and emptied the list.
    // For the loop and the application, which let a drive go only once it has left the list.
    ZKFdrv* GetDrive(int index) const;
    // The same drive held, for readers on other threads (monitors, web feeds); empty when none.
    DriveHold HoldDrive(int index) const;
    int DriveCount() const { return driveCount_.load(std::memory_order_acquire); }
    bool AddFunction(CycleFunction function, void* argument);
    static void RetainDrive(ZKFdrv* drive);
    // Count - 1, the drive is deleted at 0; the holder's pointer is cleared either way.
    static void ReleaseDrive(ZKFdrv*& holder);
    void Clear();

    bool Start();
    // Stops and joins the loop, then stops the fieldbus. On the loop thread itself it only asks
    // the loop to end.
    void Stop();
    bool IsRunning() const { return running_.load(std::memory_order_acquire); }

    // The panel's thread saves while the application's start reloads; neither is on the cycle.
    bool SaveDebugFlags();
    DebugTable DebugFlags() const;

    // ---- Texts and waits for the application ----
    static const char* AxisStatusText(ZKFdrv* drive, int axis, int* code);
    static const char* ErrorText(ZKFdrv* drive);
    static const char* WarningText(ZKFdrv* drive);
    // Bit i = the Ready flag of entry i (axis 0 of a drive, or a drive and axis); 32 at most.
    static uint32_t PackFlags(std::initializer_list<ZKFdrv*> drives);
    static uint32_t PackFlags(std::initializer_list<DriveAxis> axes);
    // -1 when a listed axis has an error code, else 1 when the events ended the wait, 0 on
    // time-out; timeoutMs below 0 waits for ever.
    static int WaitAxes(int32_t timeoutMs, AxisRecord* const* axes, int count, bool all);
    static int WaitAxes(int32_t timeoutMs, bool all, std::initializer_list<ZKFdrv*> drives);
    static int WaitAxes(int32_t timeoutMs, bool all, std::initializer_list<AxisRecord*> axes);
    // Starts the request; -2 without a drive, 2 for a time-out of 0 (no wait), else WaitAxes.
    static int StartAndWait(int32_t timeoutMs, ZKFdrv* drive, int axis, const JogRequest& request);
    static int StartAndWait(int32_t timeoutMs, ZKFdrv* drive, int axis, const MoveRequest& request);
    static int StartAndWait(int32_t timeoutMs, ZKFdrv* drive, int axis, const HomeRequest& request);

    // Posts a fieldbus error (unit 0, no axis). False when the latched code stops the loop.
    bool PostFieldBusError(int32_t code, uint32_t v1, uint32_t v2, uint32_t v3, const char* text);

    // ---- Settings, statistics, seams ----
    // 0: 1 ms and woken by fieldbus input; 2-5: mode - 1 ms; 1 or above 5: 5 ms.
    static int32_t PeriodMsForMode(uint8_t mode);
    void SetMode(uint8_t mode) { mode_.store(mode); }
    uint8_t Mode() const { return mode_.load(); }
    // Read when the loop starts; 0 becomes 10 ms.
    void SetSlowThresholdMs(uint32_t ms) { statistics_.slowThresholdMs.store(ms); }
    const AutoStatistics& Statistics() const { return statistics_; }
    // The automation monitor's reset clicks; the loop raises the maxima again from its next cycles.
    void ClearMaxAverage() { statistics_.maxAverageMs.store(0, std::memory_order_relaxed); }
    void ClearMaxCycle() { statistics_.maxCycleTicks.store(0, std::memory_order_relaxed); }
    // Zeros when there is no automation object.
    static AutoStatisticsSnapshot ReadStatistics();
    uint8_t LogSource() const { return logSource_.load(); }
    ACC_FIELDBUS& Bus() const { return *bus_; }
    void SetWaiterFactory(CycleWaiterFactory factory) { waiterFactory_ = std::move(factory); }
    void SetDebugFile(std::string path);

protected:
    // The object's end begins: readers (AutoHold) no longer find it, so a drive's error or the
    // fieldbus's progress no longer reaches the hooks; the holds still running are waited for,
    // then the loop stops. The base destructor calls it again, where it does nothing more.
    void Withdraw();

private:
    struct Window {
        int64_t start = 0;
        int64_t lengthTicks = 0;
        uint32_t cycles = 0, slow = 0, fast = 0, sdoWrites = 0, sdoReads = 0, tx = 0, rx = 0;
    };
    struct Phases {
        int64_t t[6] = {};
    };

    void Loop();
    // False ends the loop.
    bool RunCycle(CycleWaiter& waiter, Window& window, int64_t thresholdTicks);
    bool HandleFieldbusFailure();
    void CloseWindow(Window& window, int64_t now);
    void LogSlowCycle(const Phases& p, int64_t cycleTicks, uint32_t writes, int64_t writeTicks, uint32_t reads,
                      int64_t readTicks);
    void ApplyDebugTable();  // under debugMutex_
    void CloseAndEmpty();
    void SetFrozen(bool frozen);

    ACC_FIELDBUS* bus_;
    std::atomic<uint8_t> logSource_{0};
    mutable std::mutex debugMutex_;  // the table and its file
    DebugTable debug_;
    AutoStatistics statistics_;
    std::atomic<uint8_t> mode_{0};
    std::atomic<bool> running_{false};
    std::atomic<bool> frozen_{false};
    plat::Thread thread_;
    // Set by the loop itself, so a Stop from inside the loop never reads thread_ while Start is
    // still storing it.
    std::atomic<std::thread::id> loopThread_{};
    // Read by the monitors and the web beside the loop, which empties the list when it ends.
    // Readers that keep a drive take it under listMutex_, which the emptying holds too, so a
    // drive is never retained after it has left the list (the application may delete it then).
    std::atomic<ZKFdrv*> drives_[kDriveSlots] = {};
    mutable std::mutex listMutex_;
    std::atomic<int> driveCount_{0};
    CycleFunction functions_[kFunctionSlots] = {};
    void* arguments_[kFunctionSlots] = {};
    CycleWaiterFactory waiterFactory_;
    std::string debugFile_ = "debug.dat";
    int holders_ = 0;  // AutoHolds on this object, under the program's holder lock
    friend class AutoHold;
};

// The program's automation object; null when none exists (as in this application). For the
// thread that owns the object; readers on other threads take an AutoHold.
ZKFauto* TheAuto();

// The program's automation object held for one read: its destructor waits until the hold ends.
// Empty without an object, and once its destruction has begun. Holds may nest on one thread.
class AutoHold {
public:
    AutoHold();
    ~AutoHold();
    AutoHold(const AutoHold&) = delete;
    AutoHold& operator=(const AutoHold&) = delete;

    ZKFauto* get() const { return automation_; }
    ZKFauto* operator->() const { return automation_; }
    explicit operator bool() const { return automation_ != nullptr; }

private:
    ZKFauto* automation_;
};

}  // namespace zkf
