#pragma once
// A step tracker: a named list of states an application walks through, listed by the phase
// monitor. Trackers register in creation order; one with a registered name replaces it in place.
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace zkf {

struct AutoStateView {
    std::string name;
    std::string state;
    int32_t index = 0;
    bool logging = false;
};

class ZKFautoState {
public:
    ZKFautoState(const char* name, std::initializer_list<const char*> states);
    // states: an array ended by null.
    ZKFautoState(const char* name, const char* const* states);
    ~ZKFautoState();
    ZKFautoState(const ZKFautoState&) = delete;
    ZKFautoState& operator=(const ZKFautoState&) = delete;

    void Init(const char* name, std::initializer_list<const char*> states);
    void Init(const char* name, const char* const* states);
    void Unregister();

    // The application advances the tracker; the previous index and a count of changes are kept,
    // and the change is logged while the log switch is on. An index outside the list is ignored.
    void SetState(int32_t index);
    // Writes "<name>: <state>" to the automation log source.
    void LogState();
    void ToggleLog() { logSwitch_.fetch_xor(1); }

    const char* Name() const { return name_; }
    std::string CurrentName() const;
    int32_t Current() const { return current_.load(); }
    int32_t Count() const { return static_cast<int32_t>(states_.size()); }
    int32_t Previous() const { return previous_.load(); }
    int32_t Changes() const { return changes_.load(); }

    // Copies of every registered tracker in registration order, for the monitors.
    static std::vector<AutoStateView> Snapshot();
    // Flips the log switch of the tracker at that registry index; false when there is none.
    static bool ToggleLogAt(int index);

private:
    void Register();

    std::atomic<uint8_t> logSwitch_{0};
    char name_[32] = {};
    std::vector<std::string> states_;
    std::atomic<int32_t> previous_{0};
    std::atomic<int32_t> changes_{0};
    std::atomic<int32_t> current_{0};
};

}  // namespace zkf
