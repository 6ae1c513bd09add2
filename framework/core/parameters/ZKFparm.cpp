/*
 * Implements a named parameter that holds a number or a text (plain, IPv4 address, time or date),
 * optionally mirrored into a program variable it is bound to. Construction fills the fields,
 * registers the parameter with the current ZKFparms registry and writes the default into the bound
 * variable. Setters change the stored value under mutex_, write the variable unless an edit is
 * open, then call Notify outside the lock, which runs the listeners and tells the registry. An
 * edit is BeginEdit, any number of SetText calls, then EndEdit or CancelEdit. Formatting and
 * Describe first pull in changes the program made to the variable, then produce display text or a
 * JSON description.
 */
#include "framework/core/parameters/ZKFparm.h"

#include "framework/core/parameters/ZKFparms.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace zkf {

namespace {

// One less than kTextSize, so a text of this length plus its terminator fits the kTextSize buffers
// used when formatting.
constexpr size_t kMaxText = ZKFparm::kTextSize - 1;
// The only characters a numeric-only parameter accepts from the keyboard (see IsRejectedChar).
constexpr const char* kNumericChars = "0123456789+-.";

// Copies at most size - 1 bytes and always terminates; a null source gives an empty string and
// size 0 writes nothing. Example: size 4 with "hello" leaves "hel".
void CopyBounded(char* dst, size_t size, const char* src) {
    if (size == 0) return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

// text must not be null; callers pass "" in its place.
std::string Clip(const char* text, size_t max = kMaxText) {
    return std::string(text, strnlen(text, max));
}

// An option is named as stored ("<Meters>", marked for translation) or, on a second look, as
// json/parms lists it: without its angle brackets.
bool NamesOption(const char* text, const char* option, bool withoutBrackets) {
    // Example: with withoutBrackets, "Meters" names "<Meters>" because the brackets are skipped;
    // without it only "<Meters>" itself matches.
    if (!withoutBrackets) return strcmp(text, option) == 0;
    for (; *option; ++option) {
        if (*option == '<' || *option == '>') continue;
        if (*text++ != *option) return false;
    }
    // The text must end here too, so "Meters2" does not name "<Meters>".
    return *text == '\0';
}

// Relies on every integer type being declared at or before U32 in ParmType.
bool IsInteger(ParmType t) {
    return t <= ParmType::U32;
}
bool IsUnsigned(ParmType t) {
    return t == ParmType::U8 || t == ParmType::U16 || t == ParmType::U32;
}

// Whether a value can be converted to the bound variable's type without undefined behaviour.
bool FitsType(ParmType t, double v) {
    // Conversion from floating point truncates toward zero, so each bound lies one past the type's
    // limit: I8 accepts -128.9 (becomes -128) but not -129, and U8 accepts -0.5 (becomes 0).
    if (!std::isfinite(v)) return false;
    switch (t) {
        case ParmType::I8:
            return v > -129.0 && v < 128.0;
        case ParmType::U8:
            return v > -1.0 && v < 256.0;
        case ParmType::I16:
            return v > -32769.0 && v < 32768.0;
        case ParmType::U16:
            return v > -1.0 && v < 65536.0;
        case ParmType::I32:
            return v > -2147483649.0 && v < 2147483648.0;
        case ParmType::U32:
            return v > -1.0 && v < 4294967296.0;
        case ParmType::Float:
            // Double and the text types fall to default: any finite value is accepted.
            return std::fabs(v) <= FLT_MAX;
        default:
            return true;
    }
}

// A printf format is used only when it has exactly one conversion of the expected kind,
// since formats can arrive from a remote peer.
bool FormatTakesOne(const std::string& fmt, const char* conversions) {
    // For each '%': skips "%%", then flags, width and precision, allows an 'l' only for floating
    // conversions, and requires the conversion letter to be in the given set. Examples: "%5.1f m"
    // with "feEgGaA" gives true; "%*d" with "di" gives false because '*' is no conversion; "%s %s"
    // gives false.
    int count = 0;
    for (size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') continue;
        ++i;
        if (i < fmt.size() && fmt[i] == '%') continue;
        while (i < fmt.size() && strchr("-+ #0", fmt[i])) ++i;
        while (i < fmt.size() && isdigit(static_cast<unsigned char>(fmt[i]))) ++i;
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            while (i < fmt.size() && isdigit(static_cast<unsigned char>(fmt[i]))) ++i;
        }
        if (i < fmt.size() && fmt[i] == 'l' && strchr(conversions, 'f')) ++i;  // "%lf" is "%f"
        if (i >= fmt.size() || !strchr(conversions, fmt[i])) return false;
        ++count;
    }
    // Zero conversions also fail, so a plain unit text such as "m/s" is never passed to snprintf.
    return count == 1;
}

bool AllDigits(const std::string& s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    // An empty string is not all digits.
    return !s.empty();
}

// Reads two characters at position at as a number; non-digits count as 0 and too short a text
// gives 0. Example: "1230" gives 12 at 0, 30 at 2 and 0 at 4.
int TwoDigits(const std::string& s, size_t at) {
    if (s.size() < at + 2) return 0;
    auto d = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : 0; };
    return d(s[at]) * 10 + d(s[at + 1]);
}

// Cuts to six characters and pads with '0' on the right: "0930" becomes "093000", read as
// 09:30:00.
std::string PadSix(const std::string& text) {
    std::string s = text.substr(0, 6);
    s.append(6 - s.size(), '0');
    return s;
}

bool ParseAddress(const std::string& s) {
    if (s.empty() || s.size() > 15) return false;
    int parts[4];
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        size_t start = pos;
        int v = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) v = v * 10 + (s[pos++] - '0');
        if (pos == start || v > 255) return false;
        parts[i] = v;
        if (i < 3) {
            if (pos >= s.size() || s[pos] != '.') return false;
            ++pos;
        }
    }
    return pos == s.size() && parts[0] != 0;
}

// Six digits hhmmss become seconds since midnight: "123045" gives 12*3600 + 30*60 + 45 = 45045.
bool ParseTime(const std::string& six, double& value) {
    if (!AllDigits(six)) return false;
    int h = TwoDigits(six, 0), m = TwoDigits(six, 2), sec = TwoDigits(six, 4);
    if (h > 23 || m > 59 || sec > 59) return false;
    value = h * 3600 + m * 60 + sec;
    return true;
}

// Six digits ddmmyy become a local-time mktime value for midnight of that day in 20yy; "000000" is
// accepted as 0.
bool ParseDate(const std::string& six, double& value) {
    if (!AllDigits(six)) return false;
    int d = TwoDigits(six, 0), mo = TwoDigits(six, 2), y = TwoDigits(six, 4);
    if (d == 0 && mo == 0 && y == 0) {
        value = 0;
        return true;
    }
    static const int kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Years 00 to 07 are refused, as are months outside 1 to 12 and days beyond the table, which
    // allows 29 for February in any year.
    if (y < 8 || mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1]) return false;
    struct tm tm {};
    tm.tm_mday = d;
    tm.tm_mon = mo - 1;
    tm.tm_year = y + 100;
    // -1 lets mktime decide whether daylight saving time applies on that date.
    tm.tm_isdst = -1;
    value = static_cast<double>(mktime(&tm));
    return true;
}

// The program writes bound variables from any thread; aligned ones are accessed as relaxed
// atomics so a writer that does the same never races with the poll.
template <class T>
T LoadBound(const void* p) {
    // An unaligned variable falls back to a byte copy, which gives no atomicity.
    T x;
    if (reinterpret_cast<uintptr_t>(p) % alignof(T) == 0)
        __atomic_load(static_cast<const T*>(p), &x, __ATOMIC_RELAXED);
    else
        memcpy(&x, p, sizeof x);
    return x;
}

template <class T>
void StoreBound(void* p, T x) {
    if (reinterpret_cast<uintptr_t>(p) % alignof(T) == 0)
        __atomic_store(static_cast<T*>(p), &x, __ATOMIC_RELAXED);
    else
        memcpy(p, &x, sizeof x);
}

void AppendJsonString(std::string& out, const std::string& s, bool stripAngles = false) {
    out += '"';
    for (unsigned char c : s) {
        if (stripAngles && (c == '<' || c == '>')) continue;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string Printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut at 127 characters by vsnprintf.
std::string Printf(const char* fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

}  // namespace

// ---- construction ----

ZKFparm::ZKFparm(const char* name, double min, double def, double max, int8_t* var, uint32_t id, const char* format) {
    // Each numeric constructor passes its variable's type, so writes and reads of the variable use
    // that width.
    InitNumber(name, ParmType::I8, min, def, max, var, id, format);
}
ZKFparm::ZKFparm(const char* name, double min, double def, double max, uint8_t* var, uint32_t id, OptionList options,
                 const char* format) {
    options_ = options;
    InitNumber(name, ParmType::U8, min, def, max, var, id, format);
}
ZKFparm::ZKFparm(const char* name, double min, double def, double max, int16_t* var, uint32_t id, const char* format) {
    InitNumber(name, ParmType::I16, min, def, max, var, id, format);
}
ZKFparm::ZKFparm(const char* name, double min, double def, double max, uint16_t* var, uint32_t id, const char* format) {
    InitNumber(name, ParmType::U16, min, def, max, var, id, format);
}
ZKFparm::ZKFparm(const char* name, double min, double def, double max, int32_t* var, uint32_t id, const char* format) {
    InitNumber(name, ParmType::I32, min, def, max, var, id, format);
}
ZKFparm::ZKFparm(const char* name, double min, double def, double max, uint32_t* var, uint32_t id, const char* format) {
    InitNumber(name, ParmType::U32, min, def, max, var, id, format);
}
ZKFparm::ZKFparm(const char* name, double min, double def, double max, float* var, uint32_t id, const char* format) {
    InitNumber(name, ParmType::Float, min, def, max, var, id, format);
}
ZKFparm::ZKFparm(const char* name, double min, double def, double max, double* var, uint32_t id, const char* format) {
    InitNumber(name, ParmType::Double, min, def, max, var, id, format);
}
// A choice among options with no bound variable: the value is the chosen option's index.
ZKFparm::ZKFparm(const char* name, OptionList options, uint32_t id) {
    options_ = options;
    InitNumber(name, ParmType::U8, 0, 0, 100, nullptr, id, "");
}
ZKFparm::ZKFparm(const char* name, const char* def, char* var, size_t varSize, uint32_t id, const char* format,
                 const char* reject) {
    InitText(name, def, var, varSize, id, format, reject);
}
ZKFparm::ZKFparm(const char* name, const char* def, char* var, size_t varSize, uint32_t id, OptionList options) {
    options_ = options;
    InitText(name, def, var, varSize, id, "%s", nullptr);
}
// A text parameter with no bound variable; its text lives only in this object.
ZKFparm::ZKFparm(const char* name, const char* def, uint32_t id, const char* format, const char* reject) {
    InitText(name, def, nullptr, 0, id, format, reject);
}

// A name-only object; it does not call Register.
ZKFparm::ZKFparm(Dummy, const char* name) : numericOnly_(false), inputLength_(kMaxText), type_(ParmType::String) {
    CopyBounded(name_, sizeof name_, name);
}

ZKFparm::~ZKFparm() {
    // Leaves the registry with no reference to a destroyed parameter.
    if (registry_) registry_->Unregister(*this);
}

void ZKFparm::InitNumber(const char* name, ParmType type, double min, double def, double max, void* var, uint32_t id,
                         const char* format) {
    CopyBounded(name_, sizeof name_, name);
    type_ = type;
    min_ = min;
    default_ = def;
    max_ = max;
    bound_ = var;
    id_ = id;
    format_ = format ? format : "";
    // Integers reject '.'; with a real range (max > min) starting at 0 or above they also reject
    // both signs. Example: 0..100 gives ".+-", -10..10 gives ".".
    if (IsInteger(type))
        reject_ = max > min ? (min >= 0 ? ".+-" : ".") : ".";
    else
        reject_ = (max > min && min >= 0) ? "+-" : "";
    numericOnly_ = true;
    inputLength_ = 20;
    value_ = def;
    Register();
}

void ZKFparm::InitText(const char* name, const char* def, char* var, size_t varSize, uint32_t id, const char* format,
                       const char* reject) {
    CopyBounded(name_, sizeof name_, name);
    format_ = format ? format : "";
    if (format_.compare(0, 2, "%N") == 0) {
        type_ = ParmType::Address;
        reject_ = "+-";
        inputLength_ = 15;
    } else if (format_.compare(0, 2, "%D") == 0) {
        type_ = ParmType::Date;
        reject_ = "+-.";
        inputLength_ = 6;
    } else if (format_.compare(0, 2, "%T") == 0) {
        type_ = ParmType::Time;
        reject_ = "+-.";
        inputLength_ = 6;
    } else {
        type_ = ParmType::String;
        reject_ = reject ? reject : "";
        inputLength_ = kMaxText;
    }
    numericOnly_ = type_ != ParmType::String;
    bound_ = var;
    boundSize_ = var ? varSize : 0;
    id_ = id;
    defaultText_ = Clip(def ? def : "");
    textValue_ = defaultText_;
    double v = 0;
    // An address, time or date default is parsed into value_ (seconds, or the mktime value); if it
    // does not parse, value_ is left as it was.
    if (AcceptTextLocked(textValue_, v)) value_ = v;
    Register();
}

// Ends any edit, clears the sign and offset, and zeroes the fields the other kind of parameter
// does not use, so a redefinition leaves no stale numbers or texts.
void ZKFparm::ResetFieldsForType() {
    editing_ = false;
    sign_ = 0;
    offset_ = 0;
    if (IsText()) {
        min_ = max_ = default_ = savedValue_ = 0;
    } else {
        defaultText_.clear();
        textValue_.clear();
        savedText_.clear();
    }
}

// Called last by both Init methods: registers, then writes the default into the bound variable so
// the program starts with it.
void ZKFparm::Register() {
    buffer_.clear();
    ResetFieldsForType();
    registry_ = &ZKFparms::Current();
    registry_->Register(*this);
    std::lock_guard lock(mutex_);
    WriteBoundLocked();
}

// ---- bound variable ----

void ZKFparm::WriteBoundLocked() {
    // Caller holds mutex_. Texts are copied cut to boundSize_ - 1 characters; a number that does
    // not fit the type leaves the variable untouched.
    if (!bound_) return;
    if (IsText()) {
        CopyBounded(static_cast<char*>(bound_), boundSize_, textValue_.c_str());
        return;
    }
    // The casts below truncate toward zero: 3.7 stored into an I32 variable becomes 3.
    double v = value_.load(std::memory_order_relaxed);
    if (!FitsType(type_, v)) return;
    auto store = [this](auto x) { StoreBound(bound_, x); };
    switch (type_) {
        case ParmType::I8:
            store(static_cast<int8_t>(v));
            break;
        case ParmType::U8:
            store(static_cast<uint8_t>(v));
            break;
        case ParmType::I16:
            store(static_cast<int16_t>(v));
            break;
        case ParmType::U16:
            store(static_cast<uint16_t>(v));
            break;
        case ParmType::I32:
            store(static_cast<int32_t>(v));
            break;
        case ParmType::U32:
            store(static_cast<uint32_t>(v));
            break;
        case ParmType::Float:
            store(static_cast<float>(v));
            break;
        case ParmType::Double:
            store(v);
            break;
        default:
            break;
    }
}

bool ZKFparm::ReadBound(double& value) const {
    if (!bound_ || IsText()) return false;
    auto load = [this](auto x) { return static_cast<double>(LoadBound<decltype(x)>(bound_)); };
    switch (type_) {
        case ParmType::I8:
            value = load(int8_t{});
            break;
        case ParmType::U8:
            value = load(uint8_t{});
            break;
        case ParmType::I16:
            value = load(int16_t{});
            break;
        case ParmType::U16:
            value = load(uint16_t{});
            break;
        case ParmType::I32:
            value = load(int32_t{});
            break;
        case ParmType::U32:
            value = load(uint32_t{});
            break;
        case ParmType::Float:
            value = load(float{});
            break;
        case ParmType::Double:
            value = load(double{});
            break;
        default:
            return false;
    }
    // A float or double variable holding NaN or infinity reads as a failure, so the parameter
    // keeps its value.
    return std::isfinite(value);
}

std::string ZKFparm::ReadBoundText() const {
    const char* p = static_cast<const char*>(bound_);
    // Stops at the terminator or at boundSize_ - 1 characters; boundSize_ 0 gives an empty text.
    return std::string(p, strnlen(p, boundSize_ ? boundSize_ - 1 : 0));
}

// Picks up values the program wrote straight into its variable. Skipped while editing so typed
// input is not overwritten; true only when the stored value changed, so callers know to notify.
bool ZKFparm::RefreshFromBound() {
    if (!bound_ || editing_) return false;
    std::lock_guard lock(mutex_);
    if (IsText()) {
        std::string text = Clip(ReadBoundText().c_str());
        // A variable shorter than the text holds a cut copy; that is no change.
        if (text == textValue_.substr(0, boundSize_ ? boundSize_ - 1 : 0)) return false;
        textValue_ = text;
        double v = 0;
        // For an address, time or date the number is re-derived; a text that does not parse leaves
        // value_ as it was.
        if (type_ != ParmType::String && AcceptTextLocked(text, v)) value_ = v;
        return true;
    }
    double v;
    if (!ReadBound(v) || v == value_.load()) return false;
    value_ = v;
    // A value from the variable replaces any lone sign being shown.
    sign_ = 0;
    return true;
}

// ---- changes ----

void ZKFparm::Notify(bool listeners) {
    // Suppressed while editing, since EndEdit notifies once, and while the registry is loading.
    if (editing_) return;
    if (registry_ && registry_->loading_) return;
    if (listeners) {
        // Listeners are copied under listenerMutex_ and called after it is released, so a listener
        // may add or remove listeners without deadlock.
        std::vector<ChangeListener> copy;
        {
            std::lock_guard lock(listenerMutex_);
            for (auto& l : listeners_) copy.push_back(l.second);
        }
        for (auto& l : copy) l(*this);
    }
    // Only named parameters are reported to the registry.
    if (name_[0] && registry_) registry_->Changed(*this);
}

bool ZKFparm::SetInt(int32_t value, bool notify) {
    return SetDouble(value, notify);
}

// Checks only the type's range, not min_ and max_. For a text parameter the number goes into
// value_ and the bound variable gets the unchanged text.
bool ZKFparm::SetDouble(double value, bool notify) {
    if (!IsText() && !FitsType(type_, value)) return false;
    if (!std::isfinite(value)) return false;
    {
        std::lock_guard lock(mutex_);
        value_ = value;
        sign_ = 0;
        WriteBoundLocked();
    }
    Notify(notify);
    return true;
}

// Validates an address, time or date text; times and dates come padded to six digits.
bool ZKFparm::AcceptTextLocked(const std::string& text, double& value) {
    // Caller holds mutex_. Addresses and plain texts give value 0.
    switch (type_) {
        case ParmType::Address:
            value = 0;
            return ParseAddress(text);
        case ParmType::Time:
            return ParseTime(text, value);
        case ParmType::Date:
            return ParseDate(text, value);
        default:
            value = 0;
            return true;
    }
}

// Trims white space, then reads "off" as 0, "on" as 1, an empty text as 0 and a lone sign as 0
// with that sign kept for display. Otherwise only digits, signs, '.', 'e' and 'E' pass, and strtod
// must use the whole text: "1e3" gives 1000, "1-2" fails because strtod stops at '-'.
bool ZKFparm::ParseNumber(const char* text, double& value, int& sign) const {
    std::string s = text;
    while (!s.empty() && strchr(" \t\r\n", s.back())) s.pop_back();
    size_t start = s.find_first_not_of(" \t");
    s = start == std::string::npos ? "" : s.substr(start);
    sign = 0;
    value = 0;
    if (s == "off") return true;
    if (s == "on") {
        value = 1;
        return true;
    }
    // The keyboard sets the text after every key: nothing yet, or a lone sign, reads as 0.
    if (s.empty()) return true;
    if (s == "-" || s == "+") {
        sign = s == "-" ? -1 : 1;
        return true;
    }
    if (s.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
    char* end = nullptr;
    double v = strtod(s.c_str(), &end);
    if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

// Tries option names first, then handles the text by kind: plain texts are filtered, addresses,
// dates and times are validated, and numbers are parsed and checked against min_ and max_. False
// leaves the bound variable as it was and skips Notify.
bool ZKFparm::SetText(const char* text, bool notify) {
    if (!text) text = "";
    {
        std::lock_guard lock(mutex_);
        bool matched = false;
        // The exact pass runs first, so an option named exactly wins over one that matches only
        // without brackets.
        for (int look = 0; options_ && look < 2 && !matched; ++look) {
            for (size_t i = 0; options_[i]; ++i) {
                if (!NamesOption(text, options_[i], look == 1)) continue;
                if (IsText()) textValue_ = Clip(options_[i]);
                // The value of a matched option is its index, for text parameters too.
                value_ = static_cast<double>(i);
                matched = true;
                break;
            }
        }
        if (matched) {
            sign_ = 0;
        } else if (type_ == ParmType::String) {
            std::string s;
            // Rejected characters are dropped, not refused, and the result is capped at kMaxText.
            for (const char* p = text; *p && s.size() < kMaxText; ++p)
                if (reject_.empty() || !IsRejectedChar(*p)) s += *p;
            textValue_ = s;
        } else if (IsText()) {
            std::string s = Clip(text);
            // Times and dates are padded to six digits: "0930" becomes "093000".
            if (type_ != ParmType::Address) s = PadSix(s);
            double v = 0;
            if (!AcceptTextLocked(s, v)) {
                // During an edit the invalid text stays visible while value_ keeps its last valid
                // number.
                if (editing_) textValue_ = s;
                return false;
            }
            textValue_ = s;
            value_ = v;
        } else {
            double v;
            int sign;
            if (!ParseNumber(text, v, sign)) return false;
            // The stored value excludes offset_, which FormatLocked adds back: with offset 10,
            // typing "25" stores 15 and displays 25.
            v -= offset_;
            // min_ == max_ means no range. Example: for 0..100, "150" is refused and "42.9" is
            // accepted.
            bool inRange = (min_ == max_ || (v >= min_ && v <= max_)) && FitsType(type_, v);
            if (!inRange) {
                // While typing, an out-of-range intermediate stays visible; the variable is untouched.
                if (editing_ && std::isfinite(v)) {
                    value_ = v;
                    sign_ = sign;
                }
                return false;
            }
            // Integer types truncate: "7.9" stores 7 and "-7.9" stores -7.
            if (IsInteger(type_)) v = std::trunc(v);
            value_ = v;
            sign_ = sign;
        }
        // While editing the variable keeps its value until EndEdit, so CancelEdit really cancels.
        if (!editing_) WriteBoundLocked();
    }
    Notify(notify);
    return true;
}

// Sets without notifying, then records the result as the value a later CancelEdit returns to.
void ZKFparm::SetTextAsSaved(const char* text) {
    SetText(text, false);
    std::lock_guard lock(mutex_);
    savedValue_ = value_;
    savedText_ = textValue_;
}

// For text kinds value_ is re-derived from the default text, as in InitText.
void ZKFparm::ResetToDefault() {
    {
        std::lock_guard lock(mutex_);
        if (IsText()) {
            textValue_ = defaultText_;
            double v = 0;
            if (AcceptTextLocked(textValue_, v)) value_ = v;
        } else {
            value_ = default_.load();
        }
        sign_ = 0;
        // As with SetText: a default chosen while editing is live only after EndEdit.
        if (!editing_) WriteBoundLocked();
    }
    Notify(true);
}

// Pulls in the program's current value first, then snapshots it for CancelEdit. Only plain texts
// return their current text as the starting input; other kinds start from an empty input.
std::string ZKFparm::BeginEdit() {
    RefreshFromBound();
    std::lock_guard lock(mutex_);
    savedValue_ = value_;
    savedText_ = textValue_;
    editing_ = true;
    return type_ == ParmType::String ? textValue_ : std::string();
}

// Writes the value built up during the edit into the variable and notifies once.
void ZKFparm::EndEdit() {
    {
        std::lock_guard lock(mutex_);
        editing_ = false;
        sign_ = 0;
        WriteBoundLocked();
    }
    Notify(true);
}

// The variable was not written during the edit, so restoring the fields is enough; no notification
// follows.
void ZKFparm::CancelEdit() {
    std::lock_guard lock(mutex_);
    value_ = savedValue_;
    textValue_ = savedText_;
    sign_ = 0;
    editing_ = false;
}

// Numeric-only kinds first allow just kNumericChars, then reject_ narrows further. Example: for an
// integer 0..100, 'a' fails the first test, '-' the second, and '5' passes both.
bool ZKFparm::IsRejectedChar(char c) const {
    if (numericOnly_ && (c == '\0' || !strchr(kNumericChars, c))) return true;
    // '\0' is excluded here because strchr would find the terminator of reject_.
    return c != '\0' && strchr(reject_.c_str(), c) != nullptr;
}

// A text counts as zero when it is empty.
bool ZKFparm::IsZero() const {
    if (IsText()) {
        std::lock_guard lock(mutex_);
        return textValue_.empty();
    }
    return value_.load() == 0;
}

// ---- texts ----

size_t ZKFparm::OptionCount() const {
    size_t n = 0;
    if (options_)
        while (options_[n]) ++n;
    return n;
}

// The part of the name before the first '.': "Motor.Speed" gives "Motor"; a name without a dot is
// its own group.
std::string ZKFparm::Group() const {
    const char* dot = strchr(name_, '.');
    return dot ? std::string(name_, dot - name_) : std::string(name_);
}

std::string ZKFparm::Text() const {
    std::lock_guard lock(mutex_);
    return textValue_;
}

std::string ZKFparm::DefaultText() const {
    std::lock_guard lock(mutex_);
    return defaultText_;
}

// Caller holds mutex_. display true gives text for people; false gives the stored form, which
// Describe uses. Example: time "123045" shows as "12:30:45" but stays "123045" undisplayed.
std::string ZKFparm::FormatLocked(bool display) {
    switch (type_) {
        case ParmType::String:
            // A plain text is shown through its format only if that format takes exactly one %s,
            // such as "Name: %s".
            if (display && FormatTakesOne(format_, "s")) {
                char buf[kTextSize];
                snprintf(buf, sizeof buf, format_.c_str(), textValue_.c_str());
                return buf;
            }
            return textValue_;
        case ParmType::Address:
            return textValue_;
        case ParmType::Time:
            if (!display) return textValue_;
            return Printf("%02d:%02d:%02d", TwoDigits(textValue_, 0), TwoDigits(textValue_, 2),
                          TwoDigits(textValue_, 4));
        case ParmType::Date:
            if (!display) return textValue_;
            return Printf("%02d/%02d/%02d", TwoDigits(textValue_, 0), TwoDigits(textValue_, 2),
                          TwoDigits(textValue_, 4));
        default:
            break;
    }
    double v = value_.load() + offset_;
    if (display) {
        // The option index is the raw value, without offset_.
        double index = value_.load();
        if (options_ && index >= 0 && index < static_cast<double>(OptionCount()) && index == std::trunc(index))
            return options_[static_cast<size_t>(index)];
        // A lone typed sign shows as "-0" or "+0" until a digit follows.
        if (sign_ != 0) return sign_ < 0 ? "-0" : "+0";
        char buf[kTextSize];
        if (FormatTakesOne(format_, "feEgGaA")) {
            snprintf(buf, sizeof buf, format_.c_str(), v);
            return buf;
        }
        // Integer formats get the integer part, as long as it fits the conversion.
        if (FormatTakesOne(format_, "di") && FitsType(ParmType::I32, std::trunc(v))) {
            snprintf(buf, sizeof buf, format_.c_str(), static_cast<int>(v));
            return buf;
        }
        if (FormatTakesOne(format_, "uxX") && FitsType(ParmType::U32, std::trunc(v))) {
            snprintf(buf, sizeof buf, format_.c_str(), static_cast<unsigned>(v));
            return buf;
        }
    }
    if (!std::isfinite(v)) return "0";
    if (IsInteger(type_)) return Printf("%.0f", std::trunc(v));
    // Without a usable format, integers print with no decimals and other numbers with six
    // decimals: 2.5 gives "2.500000".
    return Printf("%lf", v);
}

// The pointer is into buffer_ and stays valid only until the next Format or Register on this
// parameter; FormatText returns its own copy.
const char* ZKFparm::Format(bool display) {
    if (RefreshFromBound()) Notify(true);
    std::lock_guard lock(mutex_);
    buffer_ = FormatLocked(display);
    return buffer_.c_str();
}

std::string ZKFparm::FormatText(bool display) {
    if (RefreshFromBound()) Notify(true);
    std::lock_guard lock(mutex_);
    return FormatLocked(display);
}

// Builds a JSON object with group, id, value, type, limits, default and options, its members
// separated by CRLF. The value includes offset_; unsigned numbers below 0 print as 0.
void ZKFparm::Describe(std::string& out) {
    if (RefreshFromBound()) Notify(true);
    std::lock_guard lock(mutex_);
    std::vector<std::string> members;
    std::string s = "\"group\": ";
    AppendJsonString(s, Group());
    members.push_back(s);
    s = "\"id\": ";
    AppendJsonString(s, name_);
    members.push_back(s);
    // Limits are listed only for a real range without options; unsigned kinds always list min
    // unless they have options.
    const bool ranged = min_ != max_ && !options_;
    const double v = value_.load() + offset_;
    auto asUnsigned = [](double x) { return static_cast<unsigned long long>(x > 0 ? std::trunc(x) : 0); };
    auto asSigned = [](double x) { return static_cast<long long>(std::trunc(x)); };
    const char* kind = options_ ? "enum" : "int";
    if (IsText()) {
        s = "\"value\": ";
        AppendJsonString(s, FormatLocked(false));
        members.push_back(s);
        members.push_back("\"type\": \"string\"");
        s = "\"default\": ";
        AppendJsonString(s, defaultText_);
        members.push_back(s);
    } else if (IsUnsigned(type_)) {
        members.push_back(Printf("\"value\": %llu", asUnsigned(v)));
        members.push_back(Printf("\"type\": \"%s\"", kind));
        if (!options_) members.push_back(Printf("\"min\": %llu", asUnsigned(min_.load())));
        if (!options_ && max_ != min_) members.push_back(Printf("\"max\": %llu", asUnsigned(max_.load())));
        members.push_back(Printf("\"default\": %llu", asUnsigned(default_.load())));
    } else if (IsInteger(type_)) {
        members.push_back(Printf("\"value\": %lld", asSigned(v)));
        members.push_back(Printf("\"type\": \"%s\"", kind));
        if (ranged) {
            members.push_back(Printf("\"min\": %lld", asSigned(min_.load())));
            members.push_back(Printf("\"max\": %lld", asSigned(max_.load())));
        }
        members.push_back(Printf("\"default\": %lld", asSigned(default_.load())));
    } else {
        members.push_back(Printf("\"value\": %lf", std::isfinite(v) ? v : 0.0));
        members.push_back("\"type\": \"real\"");
        if (ranged) {
            members.push_back(Printf("\"min\": %lf", min_.load()));
            members.push_back(Printf("\"max\": %lf", max_.load()));
        }
        members.push_back(Printf("\"default\": %lf", default_.load()));
    }
    out = "{\r\n";
    for (size_t i = 0; i < members.size(); ++i) {
        if (i) out += ",\r\n";
        out += members[i];
    }
    if (options_) {
        out += ",\r\n\"options\": [";
        // Options are listed without angle brackets, matching NamesOption's second pass.
        for (size_t i = 0; options_[i]; ++i) {
            if (i) out += ",";
            AppendJsonString(out, options_[i], true);
        }
        out += "]\r\n";
    }
    out += "\r\n}";
}

// Redefines the parameter in place from a description: kind, limits, texts and options. The value
// text goes through SetText without notifying, so a text that parsing or range checks refuse
// leaves value_ as taken from value.
void ZKFparm::Define(ParmType type, double value, double min, double def, double max, const char* valueText,
                     const char* defaultText, const char* format, const char* reject,
                     const std::vector<std::string>& options) {
    {
        std::lock_guard lock(mutex_);
        // Any type beyond Date becomes a plain text.
        if (type > ParmType::Date) type = ParmType::String;
        // A variable of another width must not be written as the new type.
        if (type != type_) {
            bound_ = nullptr;
            boundSize_ = 0;
        }
        type_ = type;
        ResetFieldsForType();
        min_ = min;
        max_ = max;
        default_ = def;
        value_ = std::isfinite(value) ? value : 0;
        defaultText_ = Clip(defaultText ? defaultText : "");
        textValue_ = defaultText_;
        // Unchanged texts are not rewritten: the panel reads them while the link redefines limits.
        if (format_ != (format ? format : "")) format_ = format ? format : "";
        if (reject_ != (reject ? reject : "")) reject_ = reject ? reject : "";
        numericOnly_ = !IsText() || type != ParmType::String;
        // Input length by kind: kMaxText for plain texts, 15 for an address, 6 for a time or date,
        // 20 for numbers.
        inputLength_ = type == ParmType::String ? kMaxText : type == ParmType::Address ? 15 : IsText() ? 6 : 20;
        ownedOptionTexts_.clear();
        ownedOptions_.clear();
        for (const auto& o : options) {
            // The option list ends at the first empty string.
            if (o.empty()) break;
            ownedOptionTexts_.push_back(o);
        }
        // The pointers are taken only after every string is in place, since adding to
        // ownedOptionTexts_ may move its strings and leave earlier pointers dangling.
        for (const auto& o : ownedOptionTexts_) ownedOptions_.push_back(o.c_str());
        ownedOptions_.push_back(nullptr);
        // options_ points into this object's storage, terminated by nullptr as the constructors'
        // lists are; an empty list means no options.
        options_ = ownedOptionTexts_.empty() ? nullptr : ownedOptions_.data();
    }
    SetText(valueText ? valueText : "", false);
}

// The returned token is what RemoveListener takes; tokens count up from nextListener_.
int ZKFparm::AddListener(ChangeListener listener) {
    std::lock_guard lock(listenerMutex_);
    listeners_.emplace_back(nextListener_, std::move(listener));
    return nextListener_++;
}

void ZKFparm::RemoveListener(int token) {
    std::lock_guard lock(listenerMutex_);
    // An unknown token removes nothing.
    std::erase_if(listeners_, [token](const auto& l) { return l.first == token; });
}

// Renames without registering again and clears the text.
void ZKFparm::SetNameForLookup(const char* name) {
    CopyBounded(name_, sizeof name_, name);
    std::lock_guard lock(mutex_);
    textValue_.clear();
}

// ---- operators ----

namespace {
// Truncates toward zero; a value outside the int range gives 0. Example: 3.9 gives 3, -3.9 gives
// -3, 3e10 gives 0.
int Truncated(const ZKFparm& p) {
    double v = p.Value();
    return FitsType(ParmType::I32, v) ? static_cast<int>(v) : 0;
}
int TruncatedProduct(double product) {
    return FitsType(ParmType::I32, product) ? static_cast<int>(product) : 0;
}
}  // namespace

bool operator!=(int lhs, const ZKFparm& rhs) {
    return lhs != Truncated(rhs);
}
bool operator&&(bool lhs, const ZKFparm& rhs) {
    return lhs && rhs.Value() != 0;
}
bool operator&&(const ZKFparm& lhs, int rhs) {
    return lhs.Value() != 0 && rhs != 0;
}
bool operator<(int lhs, const ZKFparm& rhs) {
    return lhs < Truncated(rhs);
}
bool operator>(int lhs, const ZKFparm& rhs) {
    return lhs > Truncated(rhs);
}
int operator+(int lhs, const ZKFparm& rhs) {
    return lhs + Truncated(rhs);
}
// The product is taken in double, then truncated: 3 times a value of 2.5 gives 7; a product beyond
// the int range gives 0.
int operator*(int lhs, const ZKFparm& rhs) {
    return TruncatedProduct(lhs * rhs.Value());
}
int operator*(const ZKFparm& lhs, int rhs) {
    return TruncatedProduct(lhs.Value() * rhs);
}
double operator*(double lhs, const ZKFparm& rhs) {
    return lhs * rhs.Value();
}
double operator*(const ZKFparm& lhs, double rhs) {
    return lhs.Value() * rhs;
}
bool operator!=(const ZKFparm& lhs, const ZKFparm& rhs) {
    // If either side is a text parameter the texts are compared; otherwise the values are.
    if (lhs.IsText() || rhs.IsText()) return lhs.Text() != rhs.Text();
    return lhs.Value() != rhs.Value();
}
bool operator==(const ZKFparm& lhs, const char* text) {
    // A null text compares as an empty one.
    return lhs.Text() == (text ? text : "");
}

}  // namespace zkf
