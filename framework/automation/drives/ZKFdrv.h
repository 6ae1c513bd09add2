#pragma once
// A drive: a named unit with up to six axes. Its motion requests (jog, move, home, stop, reset)
// are carried out by the application's drive class; its positions, status flags, commands and
// I/O channels are bound to application variables and exchanged once per automation cycle. A
// drive may own one fieldbus device, whose SDO parameters it can dump to and load from text.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/automation/drives/AxisRecord.h"
#include "framework/automation/drives/PdoMonitorEntry.h"
#include "framework/core/messages/MessageUnit.h"

namespace zkf {

class ACC_DEV;

// One SDO parameter of a drive's list; a list ends with index 0.
struct SdoListEntry {
    uint16_t index = 0;
    uint16_t subIndex = 0;
    const char* name = "";
};

class ZKFdrv : public MessageUnit {
public:
    static constexpr int kAxes = 6;
    static constexpr int kSdoLists = 8;
    // A motion parameter with this value leaves the stored one unchanged.
    static constexpr int32_t kUnchanged = INT32_MIN;

    explicit ZKFdrv(const char* name);
    ~ZKFdrv() override;
    ZKFdrv(const ZKFdrv&) = delete;
    ZKFdrv& operator=(const ZKFdrv&) = delete;

    // ---- Overridable by the application's drive classes ----
    virtual uint64_t Named(const char* name, std::initializer_list<int64_t> values) { return 0; }
    // Nonzero with the text for "ErrorMessage" / "WarningMessage" when the drive has one.
    virtual uint64_t Query(const char* name, char* text, size_t textSize, int axis) { return 0; }
    // Four hooks without a caller or a role in the framework, kept for drive classes that
    // override them.
    virtual bool ReservedHook3() { return true; }
    virtual bool ReservedHook4() { return true; }
    virtual bool ReservedHook5() { return true; }
    virtual bool ReservedHook6() { return false; }
    virtual void BindPosition(int axis, int32_t* variable);
    virtual void BindCommand(int axis, const char* name, const uint8_t* variable);
    virtual void BindStatus(int axis, const char* name, uint8_t* variable);
    // The subclass resolves the channel and appends to the tables (AppendDigitalInput...).
    virtual void OnBindDigitalInput(int module, int channel, uint8_t* variable) {}
    virtual void OnBindDigitalOutput(int module, int channel, const uint8_t* variable) {}
    virtual void OnBindAnalogInput(int module, int channel, uint16_t* variable) {}
    virtual void OnBindAnalogOutput(int module, int channel, const uint16_t* variable) {}
    virtual void Jog(int axis, int32_t on, uint8_t value, int32_t v1, int32_t v2, int32_t v3);
    virtual void Move(int axis, int32_t mode, int32_t target, int32_t v1, int32_t v2, int32_t v3, int32_t v4);
    virtual void Home(int axis, int32_t v1, int32_t v2);
    virtual void ResetFault(int axis);
    virtual void StopDecel(int axis, int32_t deceleration);
    virtual void Stop(int axis);
    // -1 fault, 2 homing, 3 jogging, 4 moving, 0 idle (the first that applies).
    virtual int32_t MotionState(int axis);
    virtual bool IsBusy(int axis);
    virtual bool IsJogging(int axis);
    virtual bool IsMoving(int axis);
    virtual void BeforeInputs() {}
    virtual void AfterInputs() {}
    virtual void AfterOutputs() {}
    virtual void Close() {}
    // Called by the fieldbus start for the device's owner; nonzero is a node state.
    virtual int32_t OnStart() { return 0; }
    virtual void RaiseAxisError(int axis, int32_t code, uint32_t v1, uint32_t v2, uint32_t v3);
    virtual void RaiseDriveError(int32_t code, uint32_t v1, uint32_t v2, uint32_t v3);

    // ---- Binding by channel name ("D.IN:%d:%d", or "D.IN:%d" for module 0, and so on); a label
    // renames the PDO monitor entry labelled with that name ----
    void BindDigitalInput(int module, int channel, uint8_t* variable, const char* label = nullptr);
    void BindDigitalOutput(int module, int channel, const uint8_t* variable, const char* label = nullptr);
    void BindAnalogInput(int module, int channel, uint16_t* variable, const char* label = nullptr);
    void BindAnalogOutput(int module, int channel, const uint16_t* variable, const char* label = nullptr);
    // Element k of the array is bound to channel first + k * stride.
    void BindDigitalInputs(int module, int first, int count, int stride, uint8_t* array);
    void BindDigitalOutputs(int module, int first, int count, int stride, const uint8_t* array);
    void BindAnalogInputs(int module, int first, int count, int stride, uint16_t* array);
    void BindAnalogOutputs(int module, int first, int count, int stride, const uint16_t* array);

    // ---- Per cycle (automation loop) ----
    void ExchangeInputs();
    void CopyCommands();
    void ExchangeOutputs();

    // Waits without a time-out; true when the axis ended with neither Fault nor an error code.
    bool WaitDone(int axis);

    // ---- SDO parameters ----
    bool AddSdoList(const SdoListEntry* list, const char* name);
    bool WriteSdoChecked(uint16_t index, uint8_t subIndex, uint32_t size, const void* data, const char* conversion);
    bool WriteSdoValueChecked(uint16_t index, uint8_t subIndex, uint32_t size, uint64_t value, const char* conversion);
    // Writes "<drive>.<list>" files in the working directory.
    void DumpSdo();
    static constexpr int kLoadOk = 0;
    static constexpr int kLoadNotFound = 2;
    static constexpr int kLoadFailed = 5;
    int LoadSdo(const char* path, bool verify, uint8_t* changed);

    // ---- PDO monitor table and simulation ----
    void SetPdoMonitorTable(const PdoMonitorEntry* table, size_t count);
    // Null without a device or a table; the device stays whole while the table is kept.
    std::shared_ptr<const PdoMonitorEntry> GetPdoMonitorTable(int* columns, int* rows) const;
    void SetMonitorLabel(const char* oldLabel, const char* newLabel);
    // Only with "-debug_auto": kind 1 sets RxPDO n's received value, kind 2 TxPDO n's sent value.
    void SimulatePdo(int kind, int pdo, uint64_t value);
    void WatchRxPdo(int pdo, uint32_t shift, uint32_t mask, uint32_t minimumUs, int32_t low, int32_t high);

    // Formats the error against the message table, offers it to the automation object's OnError
    // and the application's filter, and posts it to the panel. Always true.
    static bool RaiseError(ZKFdrv* drive, int axis, int32_t code, uint32_t v1, uint32_t v2, uint32_t v3,
                           const char* text);

    // MessageUnit
    uint32_t MessageUnitId() const override { return unitId_; }
    const char* MessageUnitName() const override { return name_; }
    const char* MessageAxisName(int32_t axis) const override;

    const char* Name() const { return name_; }
    // For the loop and the application's thread.
    ACC_DEV* Device() const;
    // For readers on other threads (monitors, web feeds): the device stays whole while held,
    // even when the manager releases it meanwhile. Null without a device.
    std::shared_ptr<ACC_DEV> HoldDevice() const;
    AxisRecord* Axis(int axis) { return axis >= 0 && axis < kAxes ? &axes_[axis] : nullptr; }
    uint32_t UnitId() const { return unitId_; }
    void SetUnitId(uint32_t id) { unitId_ = id; }
    int32_t LastCode() const { return lastCode_.load(); }
    const char* InfoText() const { return info_; }
    std::atomic<uint8_t> logSource{0};
    std::atomic<uint8_t> logLevel{2};
    std::atomic<uint32_t> references{1};

    // The manager made the drive's device / let it go.
    void AttachDevice(std::shared_ptr<ACC_DEV> device);
    void ForgetDevice(const ACC_DEV* device);
    // Set while the automation loop runs: binding then would grow tables the loop reads.
    void SetFrozen(bool frozen) { frozen_.store(frozen, std::memory_order_release); }

protected:
    // A device the subclass keeps alive itself.
    void SetDevice(ACC_DEV* device);
    void SetInfoText(const char* text);
    // The drive class finished the axis's request: flags cleared, waiters released.
    void FinishMotion(int axis);
    void SetAxisName(int axis, const char* name);
    void AppendDigitalInput(uint8_t* variable, const uint8_t* source, int bit);
    void AppendDigitalOutput(uint8_t* target, const uint8_t* variable, int bit);
    void AppendAnalogInput(uint16_t* variable, const uint16_t* source);
    void AppendAnalogOutput(uint16_t* target, const uint16_t* variable);

private:
    struct PositionBinding {
        int32_t* variable;
        const AxisRecord::Word* position;
    };
    struct ByteBinding {
        uint8_t* variable;
        const AxisRecord::Byte* source;
    };
    struct CommandBinding {
        AxisRecord::Byte* command;
        const uint8_t* variable;
    };
    struct BitInput {
        uint8_t* variable;
        const uint8_t* source;
        int bit;
    };
    struct BitOutput {
        uint8_t* target;
        const uint8_t* variable;
        int bit;
    };
    struct WordInput {
        uint16_t* variable;
        const uint16_t* source;
    };
    struct WordOutput {
        uint16_t* target;
        const uint16_t* variable;
    };
    struct SdoList {
        const SdoListEntry* entries = nullptr;
        const char* name = nullptr;
    };

    bool Refused(const char* what);
    const SdoListEntry* FindSdoEntry(uint16_t index, uint8_t subIndex) const;
    int LoadLine(const char* line, bool verify, uint8_t* changed);

    mutable std::mutex deviceMutex_;
    std::shared_ptr<ACC_DEV> device_;
    SdoList sdoLists_[kSdoLists];
    char name_[32] = {};
    char info_[128] = {};
    uint32_t unitId_ = 0;
    AxisRecord axes_[kAxes];
    std::atomic<uint8_t> homing_[kAxes] = {};
    std::atomic<uint8_t> moving_[kAxes] = {};
    std::atomic<uint8_t> jogging_[kAxes] = {};
    std::atomic<int32_t> lastCode_{0};
    std::atomic<bool> frozen_{false};
    std::vector<PositionBinding> positions_;
    std::vector<WordInput> analogInputs_;
    std::vector<WordOutput> analogOutputs_;
    std::vector<BitInput> digitalInputs_;
    std::vector<BitOutput> digitalOutputs_;
    std::vector<CommandBinding> commands_;
    std::vector<ByteBinding> status_;
};

}  // namespace zkf
