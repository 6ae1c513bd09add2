/*
 * Implements a drive unit with a fixed set of axes. Application variables are bound to axis fields
 * and fieldbus data before the loop runs; after that, the loop copies them each cycle through
 * ExchangeInputs, CopyCommands and ExchangeOutputs. Motion requests write their parameters into
 * the axis records and set per-axis busy flags. FinishMotion clears those flags and sets the
 * axis's done event, which WaitDone waits on. The optional device sits in a shared_ptr guarded by
 * deviceMutex_, and the SDO, PDO-monitor and dump operations take their own copy first, so the
 * device stays alive during the call.
 */
#include "framework/automation/drives/ZKFdrv.h"

#include <cstdio>
#include <cstring>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/SdoDumpLine.h"
#include "framework/automation/fieldbus/ACC_DEV.h"
#include "framework/automation/fieldbus/ACC_FIELDBUS.h"
#include "framework/automation/fieldbus/AutomationFlags.h"
#include "framework/automation/fieldbus/FieldbusCodes.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/messages/MessageTable.h"
#include "framework/core/messages/RaiseError.h"

namespace zkf {

namespace {

// Each drive takes the next unit id at construction, starting at 1, for its error records.
std::atomic<uint32_t> g_nextUnitId{1};

// kUnchanged leaves a parameter at its earlier value, so a caller can change some motion
// parameters and keep the rest.
void Store(AxisRecord::Word& field, int32_t value) {
    if (value != ZKFdrv::kUnchanged) field.store(value);
}

}  // namespace

ZKFdrv::ZKFdrv(const char* name) : unitId_(g_nextUnitId.fetch_add(1)) {
    std::snprintf(name_, sizeof name_, "%s", name ? name : "");
    // Default axis names join the drive name and the axis index, so drive "X" gives "X:0", "X:1"
    // and so on, cut to fit the record's 36 bytes.
    for (int a = 0; a < kAxes; ++a) std::snprintf(axes_[a].name, sizeof axes_[a].name, "%s:%d", name_, a);
}

ZKFdrv::~ZKFdrv() {
    // Not under deviceMutex_: the manager lets a device go under the owner link's lock and then
    // takes ours (ForgetDevice); until it has, this waits for the link.
    if (const std::shared_ptr<ACC_DEV> device = HoldDevice()) device->Disown(this);
}

// The raw pointer stays valid only while something else keeps the device; the SDO and monitor
// members use HoldDevice instead.
ACC_DEV* ZKFdrv::Device() const {
    std::lock_guard lock(deviceMutex_);
    return device_.get();
}

std::shared_ptr<ACC_DEV> ZKFdrv::HoldDevice() const {
    std::lock_guard lock(deviceMutex_);
    return device_;
}

void ZKFdrv::AttachDevice(std::shared_ptr<ACC_DEV> device) {
    std::lock_guard lock(deviceMutex_);
    device_ = std::move(device);
}

void ZKFdrv::ForgetDevice(const ACC_DEV* device) {
    std::lock_guard lock(deviceMutex_);
    // Only the given device is dropped, so a call for a device that AttachDevice has already
    // replaced leaves the new one in place.
    if (device_.get() == device) device_.reset();
}

void ZKFdrv::SetDevice(ACC_DEV* device) {
    // Not owned: an empty owner with the device's address.
    AttachDevice(std::shared_ptr<ACC_DEV>(std::shared_ptr<ACC_DEV>(), device));
}

const char* ZKFdrv::MessageAxisName(int32_t axis) const {
    return axis >= 0 && axis < kAxes ? axes_[axis].name : nullptr;
}

void ZKFdrv::SetInfoText(const char* text) {
    std::snprintf(info_, sizeof info_, "%s", text ? text : "");
}

void ZKFdrv::SetAxisName(int axis, const char* name) {
    if (AxisRecord* a = Axis(axis)) std::snprintf(a->name, sizeof a->name, "%s", name ? name : "");
}

bool ZKFdrv::Refused(const char* what) {
    // While frozen_ is set, binding calls are refused and logged instead of changing the vectors
    // that the exchange functions iterate.
    if (!frozen_.load(std::memory_order_acquire)) return false;
    TheLog().Write(logSource, "%s: %s refused while the automation loop runs", name_, what);
    return true;
}

// ---- Binding ----

void ZKFdrv::BindPosition(int axis, int32_t* variable) {
    AxisRecord* a = Axis(axis);
    if (!a || !variable || Refused("binding")) return;
    positions_.push_back({variable, &a->position});
}

void ZKFdrv::BindCommand(int axis, const char* name, const uint8_t* variable) {
    AxisRecord* a = Axis(axis);
    if (!a || !name || !variable || Refused("binding")) return;
    // An unknown command name binds nothing and reports nothing.
    AxisRecord::Byte* command = !std::strcmp(name, "Power")          ? &a->power
                                : !std::strcmp(name, "Halt")         ? &a->halt
                                : !std::strcmp(name, "UnlockBrake")  ? &a->unlockBrake
                                : !std::strcmp(name, "ExternalStop") ? &a->externalStop
                                                                     : nullptr;
    if (command) commands_.push_back({command, variable});
}

void ZKFdrv::BindStatus(int axis, const char* name, uint8_t* variable) {
    AxisRecord* a = Axis(axis);
    if (!a || !name || !variable || Refused("binding")) return;
    // Member pointers map each status name to its byte field; "Halt" here binds haltStatus, not
    // the halt command.
    static constexpr struct {
        const char* name;
        AxisRecord::Byte AxisRecord::*field;
    } kStatus[] = {{"Home", &AxisRecord::home},         {"NegLimit", &AxisRecord::negLimit},
                   {"PosLimit", &AxisRecord::posLimit}, {"Halt", &AxisRecord::haltStatus},
                   {"RefDone", &AxisRecord::refDone},   {"Ready", &AxisRecord::ready},
                   {"Fault", &AxisRecord::fault},       {"Emergency", &AxisRecord::emergency}};
    for (const auto& status : kStatus) {
        if (!std::strcmp(name, status.name)) {
            // Only the first match is bound; an unknown name binds nothing.
            status_.push_back({variable, &(a->*status.field)});
            return;
        }
    }
}

namespace {

std::string ChannelName(const char* kind, int module, int channel) {
    char text[40];
    // Module 0 leaves out the module part: digital input channel 3 is "D.IN:3", and module 2 gives
    // "D.IN:2:3". SetMonitorLabel looks these names up.
    if (module == 0) {
        std::snprintf(text, sizeof text, "%s:%d", kind, channel);
    } else {
        std::snprintf(text, sizeof text, "%s:%d:%d", kind, module, channel);
    }
    return text;
}

}  // namespace

void ZKFdrv::BindDigitalInput(int module, int channel, uint8_t* variable, const char* label) {
    if (Refused("binding")) return;
    OnBindDigitalInput(module, channel, variable);
    // The label replaces the monitor row named after the channel, if the device's PDO monitor
    // table has one.
    if (label) SetMonitorLabel(ChannelName("D.IN", module, channel).c_str(), label);
}

void ZKFdrv::BindDigitalOutput(int module, int channel, const uint8_t* variable, const char* label) {
    if (Refused("binding")) return;
    OnBindDigitalOutput(module, channel, variable);
    if (label) SetMonitorLabel(ChannelName("D.OUT", module, channel).c_str(), label);
}

void ZKFdrv::BindAnalogInput(int module, int channel, uint16_t* variable, const char* label) {
    if (Refused("binding")) return;
    OnBindAnalogInput(module, channel, variable);
    if (label) SetMonitorLabel(ChannelName("A.IN", module, channel).c_str(), label);
}

void ZKFdrv::BindAnalogOutput(int module, int channel, const uint16_t* variable, const char* label) {
    if (Refused("binding")) return;
    OnBindAnalogOutput(module, channel, variable);
    if (label) SetMonitorLabel(ChannelName("A.OUT", module, channel).c_str(), label);
}

void ZKFdrv::BindDigitalInputs(int module, int first, int count, int stride, uint8_t* array) {
    // Element k binds channel first + k*stride, so first 4 with stride 2 gives channels 4, 6, 8. A
    // null array binds nothing.
    for (int k = 0; k < count && array; ++k) BindDigitalInput(module, first + k * stride, &array[k]);
}

void ZKFdrv::BindDigitalOutputs(int module, int first, int count, int stride, const uint8_t* array) {
    for (int k = 0; k < count && array; ++k) BindDigitalOutput(module, first + k * stride, &array[k]);
}

void ZKFdrv::BindAnalogInputs(int module, int first, int count, int stride, uint16_t* array) {
    for (int k = 0; k < count && array; ++k) BindAnalogInput(module, first + k * stride, &array[k]);
}

void ZKFdrv::BindAnalogOutputs(int module, int first, int count, int stride, const uint16_t* array) {
    for (int k = 0; k < count && array; ++k) BindAnalogOutput(module, first + k * stride, &array[k]);
}

void ZKFdrv::AppendDigitalInput(uint8_t* variable, const uint8_t* source, int bit) {
    // Bits outside 0-7 and null pointers are dropped without a log entry.
    if (variable && source && bit >= 0 && bit < 8) digitalInputs_.push_back({variable, source, bit});
}

void ZKFdrv::AppendDigitalOutput(uint8_t* target, const uint8_t* variable, int bit) {
    if (target && variable && bit >= 0 && bit < 8) digitalOutputs_.push_back({target, variable, bit});
}

void ZKFdrv::AppendAnalogInput(uint16_t* variable, const uint16_t* source) {
    if (variable && source) analogInputs_.push_back({variable, source});
}

void ZKFdrv::AppendAnalogOutput(uint16_t* target, const uint16_t* variable) {
    if (target && variable) analogOutputs_.push_back({target, variable});
}

// ---- Exchange ----

void ZKFdrv::ExchangeInputs() {
    // Each field is loaded on its own with relaxed ordering, so values of different fields are not
    // read as one consistent set.
    for (const PositionBinding& b : positions_) *b.variable = b.position->load(std::memory_order_relaxed);
    for (const ByteBinding& b : status_) *b.variable = b.source->load(std::memory_order_relaxed);
    // Each input bit becomes 0 or 1; source 0x24 with bit 2 gives 1.
    for (const BitInput& b : digitalInputs_) *b.variable = (*b.source >> b.bit) & 1;
    for (const WordInput& b : analogInputs_) *b.variable = *b.source;
}

void ZKFdrv::CopyCommands() {
    // Commands flow the other way, from application bytes into the axis records.
    for (const CommandBinding& b : commands_) b.command->store(*b.variable, std::memory_order_relaxed);
}

void ZKFdrv::ExchangeOutputs() {
    for (const BitOutput& b : digitalOutputs_) {
        uint8_t mask = static_cast<uint8_t>(1u << b.bit);
        *b.target = *b.variable != 0 ? (*b.target | mask) : (*b.target & ~mask);
    }
    for (const WordOutput& b : analogOutputs_) *b.target = *b.variable;
}

// ---- Motion requests ----

void ZKFdrv::Jog(int axis, int32_t on, uint8_t value, int32_t v1, int32_t v2, int32_t v3) {
    AxisRecord* a = Axis(axis);
    if (!a) return;
    // Old error and warning codes are cleared, so WaitDone reports only on this request.
    a->errorCode = 0;
    a->warningCode = 0;
    a->stopRequest = 0;
    // Switching jog off when no jog runs completes at once by setting done, so a caller waiting on
    // it is not blocked.
    if (on == 0 && !jogging_[axis]) {
        a->done.Set();
        return;
    }
    a->done.Reset();
    a->jogValue = value;
    Store(a->jog[0], v1);
    Store(a->jog[1], v2);
    Store(a->jog[2], v3);
    // A nonzero on keeps the axis busy until FinishMotion, Stop or StopDecel clears jogging_.
    jogging_[axis] = on != 0;
}

void ZKFdrv::Move(int axis, int32_t mode, int32_t target, int32_t v1, int32_t v2, int32_t v3, int32_t v4) {
    AxisRecord* a = Axis(axis);
    if (!a) return;
    a->done.Reset();
    a->errorCode = 0;
    a->warningCode = 0;
    // Mode 3 becomes a stop request; done stays reset until FinishMotion sets it.
    if (mode == 3) {
        Stop(axis);
        return;
    }
    a->moveMode = static_cast<uint8_t>(mode);
    a->target = target;
    a->stopRequest = 0;
    Store(a->move[0], v1);
    Store(a->move[1], v2);
    Store(a->move[2], v3);
    Store(a->move[3], v4);
    moving_[axis] = 1;
}

void ZKFdrv::Home(int axis, int32_t v1, int32_t v2) {
    AxisRecord* a = Axis(axis);
    if (!a) return;
    a->done.Reset();
    a->errorCode = 0;
    a->warningCode = 0;
    Store(a->homing[0], v1);
    Store(a->homing[1], v2);
    homing_[axis] = 1;
}

void ZKFdrv::ResetFault(int axis) {
    if (AxisRecord* a = Axis(axis)) a->resetRequest = 1;
}

void ZKFdrv::StopDecel(int axis, int32_t deceleration) {
    AxisRecord* a = Axis(axis);
    if (!a) return;
    a->stopDeceleration = deceleration;
    // stopRequest 2 asks for a stop with the given deceleration. Only jogging_ clears here;
    // moving_ and homing_ stay set until FinishMotion.
    a->stopRequest = 2;
    jogging_[axis] = 0;
}

void ZKFdrv::Stop(int axis) {
    AxisRecord* a = Axis(axis);
    if (!a) return;
    a->stopRequest = 1;
    jogging_[axis] = 0;
}

int32_t ZKFdrv::MotionState(int axis) {
    AxisRecord* a = Axis(axis);
    if (!a) return 0;
    // A fault outranks any motion and gives -1 even while homing. Otherwise homing gives 2,
    // jogging 3 and moving 4, checked in that order, and an idle axis gives 0.
    if (a->fault) return -1;
    if (homing_[axis]) return 2;
    if (jogging_[axis]) return 3;
    if (moving_[axis]) return 4;
    return 0;
}

bool ZKFdrv::IsBusy(int axis) {
    return Axis(axis) && (homing_[axis] || jogging_[axis] || moving_[axis]);
}

bool ZKFdrv::IsJogging(int axis) {
    return Axis(axis) && jogging_[axis];
}

bool ZKFdrv::IsMoving(int axis) {
    return Axis(axis) && moving_[axis];
}

void ZKFdrv::FinishMotion(int axis) {
    AxisRecord* a = Axis(axis);
    if (!a) return;
    homing_[axis] = 0;
    moving_[axis] = 0;
    jogging_[axis] = 0;
    // The busy flags clear before done is set, so a thread that WaitDone wakes sees the axis idle.
    a->done.Set();
}

bool ZKFdrv::WaitDone(int axis) {
    AxisRecord* a = Axis(axis);
    if (!a) return false;
    // Waits without limit. done stays set until the next request resets it, so a wait after
    // completion returns at once.
    a->done.Wait();
    // Success means no fault and no error code raised since the request cleared the code.
    return !a->fault && a->errorCode == 0;
}

// ---- Errors ----

bool ZKFdrv::RaiseError(ZKFdrv* drive, int axis, int32_t code, uint32_t v1, uint32_t v2, uint32_t v3,
                        const char* text) {
    ErrorRecord record;
    if (drive) {
        record.unit = drive->unitId_;
        record.unitName = drive->name_;
        // An invalid axis, such as the -1 that RaiseDriveError passes, leaves the record's axis
        // fields at their defaults.
        if (drive->Axis(axis)) {
            record.axis = axis;
            record.axisName = drive->axes_[axis].name;
        }
    }
    record.code = code;
    record.value1 = v1;
    record.value2 = v2;
    record.value3 = v3;
    record.text = text ? text : "";
    std::unique_ptr<FormattedError> error = TheMessageTable().FormatError(record, false);
    // Every path returns true; when no formatted message exists, nothing is posted.
    if (!error) return true;
    // The automation object sees the error first, and a false from OnError keeps it from being
    // posted.
    if (AutoHold automation; automation && !automation->OnError(*error)) return true;
    PostError(std::move(error));
    return true;
}

void ZKFdrv::RaiseAxisError(int axis, int32_t code, uint32_t v1, uint32_t v2, uint32_t v3) {
    if (AxisRecord* a = Axis(axis)) a->errorCode = code;
    RaiseError(this, axis, code, v1, v2, v3, nullptr);
}

void ZKFdrv::RaiseDriveError(int32_t code, uint32_t v1, uint32_t v2, uint32_t v3) {
    lastCode_ = code;
    RaiseError(this, -1, code, v1, v2, v3, nullptr);
}

// ---- SDO ----

bool ZKFdrv::AddSdoList(const SdoListEntry* list, const char* name) {
    // A list takes the first empty slot, and the call returns false when every slot is taken.
    // DumpSdo stops at the first empty slot, so filling slots in order matters.
    for (SdoList& slot : sdoLists_) {
        if (!slot.entries) {
            slot = {list, name};
            return true;
        }
    }
    return false;
}

const SdoListEntry* ZKFdrv::FindSdoEntry(uint16_t index, uint8_t subIndex) const {
    for (const SdoList& list : sdoLists_) {
        // Each list ends at an entry with index 0, and the first match across all lists wins.
        for (const SdoListEntry* e = list.entries; e && e->index != 0; ++e) {
            if (e->index == index && e->subIndex == subIndex) return e;
        }
    }
    return nullptr;
}

bool ZKFdrv::WriteSdoChecked(uint16_t index, uint8_t subIndex, uint32_t size, const void* data,
                             const char* conversion) {
    const std::shared_ptr<ACC_DEV> device = HoldDevice();
    if (!device) return false;
    ACC_FIELDBUS& bus = device->Bus();
    // After a failed write, an error is raised only for objects in a registered list, and it
    // carries the entry's name.
    if (bus.SdoWrite(device.get(), index, subIndex, size, data, conversion)) return true;
    if (const SdoListEntry* entry = FindSdoEntry(index, subIndex)) {
        // Only this write's own failure is cleared; an earlier, unrelated error stays latched.
        FieldbusError latched = bus.LatchedError();
        // latched.value2 is compared with this device's node, so only a failure on this node is
        // cleared.
        if ((latched.code == kFbSdoWriteFailure || latched.code == kFbNotConnected) && latched.value2 == device->node) {
            bus.ClearFieldBusError();
        }
        RaiseError(this, -1, kDrvInvalidParameter, index, subIndex, 0, entry->name);
    }
    return false;
}

bool ZKFdrv::WriteSdoValueChecked(uint16_t index, uint8_t subIndex, uint32_t size, uint64_t value,
                                  const char* conversion) {
    // value lends its own in-memory bytes as the data, so at most 8 bytes are sent, in the order
    // they lie in memory.
    if (size > sizeof value) return false;
    return WriteSdoChecked(index, subIndex, size, &value, conversion);
}

void ZKFdrv::DumpSdo() {
    const std::shared_ptr<ACC_DEV> device = HoldDevice();
    if (!device) return;
    FILE* file = nullptr;
    const char* previous = nullptr;
    for (const SdoList& list : sdoLists_) {
        if (!list.entries) break;
        const char* listName = list.name ? list.name : "";
        // Consecutive lists with the same name share one file named "<drive>.<list>". A new name
        // closes the file and opens the next one with "w", which empties any earlier content of
        // that file.
        if (!previous || std::strcmp(previous, listName) != 0) {
            if (file) std::fclose(file);
            char path[80];
            std::snprintf(path, sizeof path, "%s.%s", name_, listName);
            file = std::fopen(path, "w");
            if (!file) {
                TheLog().Write(logSource, "%s: cannot write %s", name_, path);
                return;
            }
        }
        previous = listName;
        for (const SdoListEntry* e = list.entries; e->index != 0; ++e) {
            uint8_t bytes[SdoDumpLine::kMaxBytes] = {};
            // A read that returns size 0 is written as a Read Error line.
            uint32_t size = device->Bus().SdoRead(device.get(), e->index, static_cast<uint8_t>(e->subIndex),
                                                  sizeof bytes, bytes, nullptr, true);
            std::string line = SdoDumpLine::Format(e->index, static_cast<uint8_t>(e->subIndex), bytes, size, e->name);
            std::fputs(line.c_str(), file);
        }
    }
    if (file) std::fclose(file);
}

// Returns kLoadOk for comments, matching values and successful writes, and kLoadFailed for
// malformed lines or failed writes. It returns -1 when verification cannot read the device, which
// ends LoadSdo.
int ZKFdrv::LoadLine(const char* line, bool verify, uint8_t* changed) {
    const std::shared_ptr<ACC_DEV> device = HoldDevice();
    SdoDumpLine entry;
    switch (SdoDumpLine::Parse(line, entry)) {
        case SdoDumpLine::Kind::Comment:
            return kLoadOk;
        case SdoDumpLine::Kind::Malformed:
            TheLog().Write(logSource, "%s: SDO line not understood: %.60s", name_, line);
            return kLoadFailed;
        case SdoDumpLine::Kind::Entry:
            break;
    }
    if (verify) {
        uint8_t current[SdoDumpLine::kMaxBytes] = {};
        if (!device ||
            device->Bus().SdoRead(device.get(), entry.index, entry.subIndex, entry.size, current, nullptr, true) == 0) {
            return -1;  // ends the load
        }
        // With verify set, equal bytes skip the write; differing bytes set *changed and are then
        // written.
        if (std::memcmp(current, entry.bytes, entry.size) == 0) return kLoadOk;
        if (changed) *changed = 1;
    }
    return WriteSdoChecked(entry.index, entry.subIndex, entry.size, entry.bytes, nullptr) ? kLoadOk : kLoadFailed;
}

int ZKFdrv::LoadSdo(const char* path, bool verify, uint8_t* changed) {
    if (changed) *changed = 0;
    FILE* file = path ? std::fopen(path, "r") : nullptr;
    if (!file) return kLoadNotFound;
    int result = kLoadOk;
    // Two extra bytes leave room for the newline and the terminator after a line of kMaxLineLength
    // characters.
    char line[SdoDumpLine::kMaxLineLength + 2];
    while (std::fgets(line, sizeof line, file)) {
        // With no newline and no end of file, fgets filled the buffer before the line ended.
        if (!std::strchr(line, '\n') && !std::feof(file)) {
            // Longer than any line the dump writes: skip the rest of it and count it as failed.
            int c;
            while ((c = std::fgetc(file)) != EOF && c != '\n') {}
            result = kLoadFailed;
            continue;
        }
        int lineResult = LoadLine(line, verify, changed);
        if (lineResult < 0) {
            result = kLoadFailed;
            break;
        }
        // A failed line marks the result, but loading goes on, so one bad entry does not stop the
        // rest.
        if (lineResult != kLoadOk) result = kLoadFailed;
    }
    std::fclose(file);
    return result;
}

// ---- PDO monitor table ----

void ZKFdrv::SetPdoMonitorTable(const PdoMonitorEntry* table, size_t count) {
    const std::shared_ptr<ACC_DEV> device = HoldDevice();
    if (!device) return;
    device->monitorTable.clear();
    // Copies up to count rows or up to the first kind 0, then appends one end row, so the device's
    // table always ends with kind 0, even when table is null.
    for (size_t k = 0; table && k < count && table[k].kind != PdoMonitorEntry::kEnd; ++k) {
        device->monitorTable.push_back(table[k]);
    }
    device->monitorTable.push_back(PdoMonitorEntry{});
}

std::shared_ptr<const PdoMonitorEntry> ZKFdrv::GetPdoMonitorTable(int* columns, int* rows) const {
    std::shared_ptr<ACC_DEV> device = HoldDevice();
    int columnCount = 0;
    int rowCount = 0;
    // The table shares the device's ownership: it stays whole while the caller keeps it.
    std::shared_ptr<const PdoMonitorEntry> table;
    // An empty table yields a null pointer with zero columns and rows.
    if (device && !device->monitorTable.empty()) table = {device, device->monitorTable.data()};
    int current = 0;
    // Each column's row count is its caption plus every later row with a pointer; rows before the
    // first caption are not counted. Example: caption, two labelled fields, caption, one field
    // gives 2 columns and 3 rows.
    for (const PdoMonitorEntry* e = table.get(); e && e->kind != PdoMonitorEntry::kEnd; ++e) {
        if (e->kind == PdoMonitorEntry::kColumn) {
            ++columnCount;
            current = 1;
        } else if (e->pointer && columnCount > 0) {
            ++current;
        }
        if (current > rowCount) rowCount = current;
    }
    if (columns) *columns = columnCount;
    if (rows) *rows = rowCount;
    return table;
}

void ZKFdrv::SetMonitorLabel(const char* oldLabel, const char* newLabel) {
    const std::shared_ptr<ACC_DEV> device = HoldDevice();
    if (!device || !oldLabel) return;
    for (PdoMonitorEntry& e : device->monitorTable) {
        // Only field rows are matched; caption and PDO rows (101-118) also hold pointers, but not
        // labels.
        bool field = e.kind != PdoMonitorEntry::kColumn && (e.kind < PdoMonitorEntry::kFirstRxPdo || e.kind > 118);
        if (field && e.pointer && !std::strcmp(static_cast<const char*>(e.pointer), oldLabel)) {
            // The new label pointer is stored, not copied, and only the first match changes.
            e.pointer = newLabel;
            return;
        }
    }
}

void ZKFdrv::SimulatePdo(int kind, int pdo, uint64_t value) {
    const std::shared_ptr<ACC_DEV> device = HoldDevice();
    // Simulation works only while the debugAuto flag is set, and pdo counts from 1.
    if (!device || !TheAutomationFlags().debugAuto.load() || pdo < 1 || pdo > ACC_DEV::kPdoCount) return;
    // Kind 1 sets an RxPDO value and kind 2 a TxPDO's last value; any other kind does nothing.
    if (kind == 1) device->rx[pdo - 1].value.store(value, std::memory_order_release);
    if (kind == 2) device->tx[pdo - 1].lastValue.store(value, std::memory_order_relaxed);
}

void ZKFdrv::WatchRxPdo(int pdo, uint32_t shift, uint32_t mask, uint32_t minimumUs, int32_t low, int32_t high) {
    const std::shared_ptr<ACC_DEV> device = HoldDevice();
    if (!device || pdo < 1 || pdo > ACC_DEV::kPdoCount) return;
    RxPdoWatch& watch = device->watches[pdo - 1];
    // armed is cleared before the fields change and stored with release after them, so a thread
    // that reads armed with acquire ordering and finds it set sees all the new fields.
    watch.armed = 0;
    watch.shift = shift;
    watch.mask = mask;
    watch.minimumIntervalUs = minimumUs;
    watch.low = low;
    watch.high = high;
    watch.lastMatch = 0;
    watch.armed.store(1, std::memory_order_release);
}

}  // namespace zkf
