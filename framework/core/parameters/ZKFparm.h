#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zkf {

class ZKFparms;

// Parameter type codes; the numbers are part of the web's and the sharing link's vocabulary.
enum class ParmType : uint8_t {
    I8 = 0,
    U8 = 1,
    I16 = 2,
    U16 = 3,
    I32 = 4,
    U32 = 5,
    Float = 6,
    Double = 7,
    String = 8,
    Address = 9,
    Time = 10,
    Date = 11,
};

// One named, typed, persistent setting mirroring a program variable (the bound variable).
// Declared by construction (static or never-freed heap objects) before ZKFparms::Load.
class ZKFparm {
public:
    using OptionList = const char* const*;  // null-ended; index = value
    using ChangeListener = std::function<void(ZKFparm&)>;
    static constexpr size_t kTextSize = 64;  // text fields hold at most 63 characters

    // Numbers. The bound variable's type decides the parameter's type.
    ZKFparm(const char* name, double min, double def, double max, int8_t* var, uint32_t id, const char* format = "");
    ZKFparm(const char* name, double min, double def, double max, uint8_t* var, uint32_t id, OptionList options,
            const char* format = "");
    ZKFparm(const char* name, double min, double def, double max, int16_t* var, uint32_t id, const char* format = "");
    ZKFparm(const char* name, double min, double def, double max, uint16_t* var, uint32_t id, const char* format = "");
    ZKFparm(const char* name, double min, double def, double max, int32_t* var, uint32_t id, const char* format = "");
    ZKFparm(const char* name, double min, double def, double max, uint32_t* var, uint32_t id, const char* format = "");
    ZKFparm(const char* name, double min, double def, double max, float* var, uint32_t id, const char* format = "");
    ZKFparm(const char* name, double min, double def, double max, double* var, uint32_t id, const char* format = "");
    // u8 percentage without a variable: 0 to 100, value 0.
    ZKFparm(const char* name, OptionList options, uint32_t id);

    // Texts. A format beginning "%N" makes an address, "%D" a date (ddmmyy), "%T" a time (hhmmss).
    // Copies into the bound array never exceed its size.
    template <size_t N>
    ZKFparm(const char* name, const char* def, char (&var)[N], uint32_t id, const char* format,
            const char* reject = nullptr)
        : ZKFparm(name, def, var, N, id, format, reject) {}
    ZKFparm(const char* name, const char* def, char* var, size_t varSize, uint32_t id, const char* format,
            const char* reject = nullptr);
    template <size_t N>
    ZKFparm(const char* name, const char* def, char (&var)[N], uint32_t id, OptionList options)
        : ZKFparm(name, def, var, N, id, options) {}
    ZKFparm(const char* name, const char* def, char* var, size_t varSize, uint32_t id, OptionList options);
    ZKFparm(const char* name, const char* def, uint32_t id, const char* format, const char* reject = nullptr);

    // Parameters normally live until the process ends; one that goes earlier leaves the registry.
    ~ZKFparm();
    ZKFparm(const ZKFparm&) = delete;
    ZKFparm& operator=(const ZKFparm&) = delete;

    bool SetInt(int32_t value, bool notify = true);
    bool SetDouble(double value, bool notify = true);
    // Parses and stores a text; false leaves the parameter and its variable as they were
    // (while editing, the typed text stays visible so the keyboard can show it).
    bool SetText(const char* text, bool notify = true);
    void SetTextAsSaved(const char* text);
    // Display or stored form, in the parameter's own buffer (for the panel thread).
    const char* Format(bool display);
    // The same as a copy, safe from any thread.
    std::string FormatText(bool display);
    void ResetToDefault();
    std::string BeginEdit();
    void EndEdit();
    void CancelEdit();
    bool IsRejectedChar(char c) const;
    bool IsZero() const;
    void Describe(std::string& out);
    // Redefines the parameter from a remote description; options end with an empty text.
    void Define(ParmType type, double value, double min, double def, double max, const char* valueText,
                const char* defaultText, const char* format, const char* reject,
                const std::vector<std::string>& options);

    const char* Name() const { return name_; }
    std::string Group() const;
    uint32_t Id() const { return id_; }
    ParmType Type() const { return type_.load(std::memory_order_relaxed); }
    bool IsText() const { return type_ >= ParmType::String; }
    bool IsEnumeration() const { return options_ != nullptr; }
    OptionList Options() const { return options_; }
    size_t OptionCount() const;
    double Value() const { return value_.load(std::memory_order_relaxed); }
    double Minimum() const { return min_.load(std::memory_order_relaxed); }
    double Maximum() const { return max_.load(std::memory_order_relaxed); }
    double Default() const { return default_.load(std::memory_order_relaxed); }
    std::string Text() const;
    std::string DefaultText() const;
    double DisplayOffset() const { return offset_.load(std::memory_order_relaxed); }
    void SetDisplayOffset(double offset) { offset_ = offset; }
    int SignState() const { return sign_.load(std::memory_order_relaxed); }
    bool IsEditing() const { return editing_.load(std::memory_order_relaxed); }
    bool IsNumericOnly() const { return numericOnly_.load(std::memory_order_relaxed); }
    uint32_t InputLength() const { return inputLength_.load(std::memory_order_relaxed); }
    const char* FormatString() const { return format_.c_str(); }
    const char* RejectList() const { return reject_.c_str(); }
    int GroupIndex() const { return group_.load(std::memory_order_relaxed); }

    // Change listeners of the variable-sharing link; called on changes made "with listeners".
    int AddListener(ChangeListener listener);
    void RemoveListener(int token);

private:
    friend class ZKFparms;
    struct Dummy {};
    ZKFparm(Dummy, const char* name);  // the registry's lookup-miss parameter, never registered

    void InitNumber(const char* name, ParmType type, double min, double def, double max, void* var, uint32_t id,
                    const char* format);
    void InitText(const char* name, const char* def, char* var, size_t varSize, uint32_t id, const char* format,
                  const char* reject);
    void Register();
    void ResetFieldsForType();
    void Notify(bool listeners);
    bool ParseNumber(const char* text, double& value, int& sign) const;
    bool AcceptTextLocked(const std::string& text, double& value);
    void WriteBoundLocked();
    bool ReadBound(double& value) const;
    std::string ReadBoundText() const;
    // Takes the bound variable's value when it differs; true when it did.
    bool RefreshFromBound();
    std::string FormatLocked(bool display);
    void SetTextValueLocked(const std::string& text);
    void SetNameForLookup(const char* name);

    char name_[kTextSize] = {};
    OptionList options_ = nullptr;
    std::vector<std::string> ownedOptionTexts_;  // options from Define
    std::vector<const char*> ownedOptions_;
    uint32_t id_ = 0;
    std::atomic<bool> editing_{false};
    std::atomic<bool> numericOnly_{false};
    std::atomic<uint32_t> inputLength_{0};
    std::string defaultText_;
    std::string textValue_;
    std::string savedText_;
    // Atomic because Define may change them (on another thread) while the panel reads them.
    std::atomic<double> min_{0}, max_{0}, default_{0};
    std::atomic<double> value_{0};
    std::atomic<double> offset_{0};
    double savedValue_ = 0;
    std::atomic<ParmType> type_{ParmType::I32};
    std::atomic<int> sign_{0};
    std::string format_;
    std::string reject_;
    std::string buffer_;  // result of Format
    std::atomic<int> group_{-1};
    void* bound_ = nullptr;
    size_t boundSize_ = 0;  // text variables only
    ZKFparms* registry_ = nullptr;
    mutable std::mutex mutex_;  // texts, the edit state and the bound variable's copies
    std::mutex listenerMutex_;
    std::vector<std::pair<int, ChangeListener>> listeners_;
    int nextListener_ = 1;
};

// Plain-number forms used as conditions and factors; comparisons and sums truncate to int.
bool operator!=(int lhs, const ZKFparm& rhs);
bool operator&&(bool lhs, const ZKFparm& rhs);
bool operator&&(const ZKFparm& lhs, int rhs);
bool operator<(int lhs, const ZKFparm& rhs);
bool operator>(int lhs, const ZKFparm& rhs);
int operator+(int lhs, const ZKFparm& rhs);
int operator*(int lhs, const ZKFparm& rhs);
int operator*(const ZKFparm& lhs, int rhs);
double operator*(double lhs, const ZKFparm& rhs);
double operator*(const ZKFparm& lhs, double rhs);
bool operator!=(const ZKFparm& lhs, const ZKFparm& rhs);
bool operator==(const ZKFparm& lhs, const char* text);

}  // namespace zkf
