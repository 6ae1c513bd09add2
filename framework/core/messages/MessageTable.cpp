/*
 * Keeps registered message templates in a deque guarded by a shared mutex and formats raised error
 * records against them. Registration copies each text and unit or axis name into the template, so
 * the record's pointers stay valid for the table's life. Formatting takes a shared lock and lets
 * ChooseTemplate pick the best template for the record's code by unit, axis and leading values. It
 * then builds the identifier and expands the template's "$" escapes through BoundedText into fixed
 * caller buffers; codes -1 to -6 skip the table and get fixed texts. DumpTo formats copies of
 * every template with placeholders and writes them sorted to a file.
 */
#include "framework/core/messages/MessageTable.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <tuple>

#include "framework/core/languages/Languages.h"
#include "framework/core/log/ZKFlog.h"
#include "framework/core/util/Utf8Text.h"

namespace zkf {

namespace {

// Appends into a fixed buffer, cutting at its last byte on a UTF-8 character boundary;
// once something has been cut, later appends are dropped.
class BoundedText {
public:
    // Writing the terminator at once makes the buffer a valid empty string even if nothing is
    // appended, so size must be at least 1.
    BoundedText(char* buffer, size_t size) : buffer_(buffer), size_(size) { buffer_[0] = '\0'; }

    void Append(const char* text, size_t length) {
        if (full_) return;
        // One byte is always kept for the terminator, and length_ never passes size_ - 1, so room
        // cannot underflow; size 8 with 5 bytes held gives room 2.
        size_t room = size_ - 1 - length_;
        // A cut backs off while the byte just past it is a UTF-8 continuation byte (10xxxxxx), so
        // no character is split. For example, "aé" (61 C3 A9) with room 2 looks at A9, drops to 1
        // and keeps only "a".
        if (length > room) {
            length = room;
            while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
            // Set even when the cut kept nothing, so a shorter later piece can never appear after
            // a gap.
            full_ = true;
        }
        std::memcpy(buffer_ + length_, text, length);
        length_ += length;
        buffer_[length_] = '\0';
    }
    void Append(const char* text) {
        if (text) Append(text, std::strlen(text));
    }
    void Appendf(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        char piece[FormattedError::kTextSize];
        va_list args;
        va_start(args, format);
        // vsnprintf returns the length the whole text would need, so the result is clamped to what
        // fits in piece; a negative or zero result appends nothing.
        int n = std::vsnprintf(piece, sizeof piece, format, args);
        va_end(args);
        if (n > 0) Append(piece, std::min(size_t(n), sizeof piece - 1));
    }

private:
    char* buffer_;
    size_t size_;
    size_t length_ = 0;
    bool full_ = false;
};

bool HasText(const char* text) {
    return text && *text;
}

// Codes -1 to -6 have fixed texts that Format uses without consulting the table; every other code
// gives null.
const char* NegativeCodeText(int32_t code) {
    switch (code) {
        case -1:
            return "<Username already taken>";
        case -2:
            return "<Duplicated password>";
        case -3:
            return "<Password mismatch>";
        // Refusals of the account list for names, passwords and levels that its records cannot hold.
        case -4:
            return "<Invalid user name>";
        case -5:
            return "<Invalid password>";
        case -6:
            return "<Invalid access level>";
        default:
            return nullptr;
    }
}

// The flags Format reports for those fixed texts.
constexpr uint32_t kAccountErrorFlags = 32;

// Builds "#code", then ",U<unit>" for a unit positive as signed and ":<axis>" for an axis of 0 or
// more. The values follow up to the last non-zero one, so a zero before a non-zero value keeps its
// place: code 12, unit 3, no axis and values 5,0,7 in decimal give "#12,U3,5,0,7".
void AppendIdentifier(BoundedText& id, const ErrorRecord& record, bool hex) {
    id.Appendf("#%d", record.code);
    if (static_cast<int32_t>(record.unit) > 0) id.Appendf(",U%d", static_cast<int32_t>(record.unit));
    if (record.axis >= 0) id.Appendf(":%d", record.axis);
    // Hex prints the raw unsigned value; otherwise it is read as signed, so 0xFFFFFFFF shows as
    // -1.
    auto value = [&](uint32_t v) {
        if (hex)
            id.Appendf(",0x%X", v);
        else
            id.Appendf(",%d", static_cast<int32_t>(v));
    };
    if (record.value1 || record.value2 || record.value3) value(record.value1);
    if (record.value2 || record.value3) value(record.value2);
    if (record.value3) value(record.value3);
}

// Used when the code has no template. It writes an optional unit prefix chosen by which names the
// record carries, then "Error #code", each non-zero value and the custom text after "|". Values
// 0,3,0 with code 7 give "Error #7,3", unlike the identifier, which keeps positions.
void AppendUntemplated(BoundedText& text, const ErrorRecord& record, const char* unitText, const char* axisText) {
    if (record.axisName)
        text.Appendf("<%s:%s unit>|", unitText, axisText);
    else if (record.unitName)
        text.Appendf("<%s unit>|", unitText);
    text.Appendf("Error #%d", record.code);
    for (uint32_t v : {record.value1, record.value2, record.value3})
        if (v) text.Appendf(",%d", static_cast<int32_t>(v));
    if (HasText(record.text)) text.Appendf("|%s", record.text);
}

// Replaces every "$x" of the template; inserted texts are not scanned again.
void Expand(BoundedText& text, const char* source, const ErrorRecord& record, const char* identifier,
            bool placeholders) {
    // Bytes other than "$" are copied one at a time, so BoundedText's UTF-8 cut still applies to
    // template text.
    for (const char* p = source; *p; ++p) {
        if (*p != '$') {
            text.Append(p, 1);
            continue;
        }
        const char escape = p[1];
        if (escape == '\0') break;  // a final "$" has nothing to replace
        ++p;
        switch (escape) {
            case '1':
                text.Appendf("%d", static_cast<int32_t>(record.value1));
                break;
            case '2':
                text.Appendf("%d", static_cast<int32_t>(record.value2));
                break;
            case '3':
                text.Appendf("%d", static_cast<int32_t>(record.value3));
                break;
            case 'c':
                text.Appendf("%d", record.code);
                break;
            // Without a name and without placeholders, the escape leaves nothing.
            case 'a':
                if (record.axisName)
                    text.Appendf("<%s axis>", record.axisName);
                else if (placeholders)
                    text.Append("[Axis]");
                break;
            case 'd':
                if (record.unitName && record.axisName)
                    text.Appendf("<%s:%s unit>", record.unitName, record.axisName);
                else if (record.unitName)
                    text.Appendf("<%s unit>", record.unitName);
                else if (placeholders)
                    text.Append("[Unit:Axis]");
                break;
            case 'u':
                if (record.unitName)
                    text.Appendf("<%s unit>", record.unitName);
                else if (placeholders)
                    text.Append("[Unit]");
                break;
            // Both insert the identifier built before expansion, which is why Format calls
            // AppendIdentifier first.
            case 'e':
            case 'i':
                text.Append(identifier);
                break;
            case 'm':
                // In the dump the raiser's text is unknown, so a marker shows where it would go.
                if (placeholders)
                    text.Append("[custom_message]");
                else
                    text.Append(record.text);
                break;
            // Any other letter, including a second "$", is dropped together with its "$", so "$$"
            // yields nothing.
            default:
                break;
        }
    }
}

}  // namespace

// ---- registration ----

void MessageTable::AddMessage(const MessageUnit* unit, int32_t axis, int32_t code, uint32_t value1, uint32_t value2,
                              uint32_t value3, const char* text, uint32_t flags) {
    std::unique_lock lock(mutex_);
    // The record's char pointers point into this template's own strings. Adding at the end of a
    // deque moves no element, so pointers taken earlier stay valid.
    Template& t = templates_.emplace_back();
    t.text = text ? text : "";
    ErrorRecord& r = t.record;
    // Any() is matched by address before the null test; null leaves the record's unit at its
    // default.
    if (unit == MessageUnit::Any()) {
        r.unit = ErrorRecord::kAnyUnit;
    } else if (unit) {
        r.unit = unit->MessageUnitId();
        if (const char* name = unit->MessageUnitName()) {
            t.unitName = name;
            r.unitName = t.unitName.c_str();
        }
        // An axis name is looked up only for axis 0 or more; negative axis values are stored as
        // given.
        if (axis >= 0) {
            if (const char* name = unit->MessageAxisName(axis)) {
                t.axisName = name;
                r.axisName = t.axisName.c_str();
            }
        }
    }
    r.axis = axis;
    r.code = code;
    r.value1 = value1;
    r.value2 = value2;
    r.value3 = value3;
    r.text = t.text.c_str();
    r.flags = flags;
}

// Without a unit or axis, the wrappers pass kNoAxis, and they pass zero for each value they do not
// take.
void MessageTable::RegisterMessage(int32_t code, const char* text, uint32_t flags) {
    AddMessage(nullptr, ErrorRecord::kNoAxis, code, 0, 0, 0, text, flags);
}
void MessageTable::RegisterMessage1(int32_t code, uint32_t v1, const char* text, uint32_t flags) {
    AddMessage(nullptr, ErrorRecord::kNoAxis, code, v1, 0, 0, text, flags);
}
void MessageTable::RegisterMessage2(int32_t code, uint32_t v1, uint32_t v2, const char* text, uint32_t flags) {
    AddMessage(nullptr, ErrorRecord::kNoAxis, code, v1, v2, 0, text, flags);
}
void MessageTable::RegisterMessage3(int32_t code, uint32_t v1, uint32_t v2, uint32_t v3, const char* text,
                                    uint32_t flags) {
    AddMessage(nullptr, ErrorRecord::kNoAxis, code, v1, v2, v3, text, flags);
}
void MessageTable::RegisterUnitMessage(const MessageUnit* unit, int32_t code, const char* text, uint32_t flags) {
    AddMessage(unit, ErrorRecord::kNoAxis, code, 0, 0, 0, text, flags);
}
void MessageTable::RegisterUnitMessage1(const MessageUnit* unit, int32_t code, uint32_t v1, const char* text,
                                        uint32_t flags) {
    AddMessage(unit, ErrorRecord::kNoAxis, code, v1, 0, 0, text, flags);
}
void MessageTable::RegisterUnitMessage2(const MessageUnit* unit, int32_t code, uint32_t v1, uint32_t v2,
                                        const char* text, uint32_t flags) {
    AddMessage(unit, ErrorRecord::kNoAxis, code, v1, v2, 0, text, flags);
}
void MessageTable::RegisterUnitMessage3(const MessageUnit* unit, int32_t code, uint32_t v1, uint32_t v2, uint32_t v3,
                                        const char* text, uint32_t flags) {
    AddMessage(unit, ErrorRecord::kNoAxis, code, v1, v2, v3, text, flags);
}
void MessageTable::RegisterAxisMessage(const MessageUnit* unit, int32_t axis, int32_t code, const char* text,
                                       uint32_t flags) {
    AddMessage(unit, axis, code, 0, 0, 0, text, flags);
}
void MessageTable::RegisterAxisMessage1(const MessageUnit* unit, int32_t axis, int32_t code, uint32_t v1,
                                        const char* text, uint32_t flags) {
    AddMessage(unit, axis, code, v1, 0, 0, text, flags);
}
void MessageTable::RegisterAxisMessage2(const MessageUnit* unit, int32_t axis, int32_t code, uint32_t v1, uint32_t v2,
                                        const char* text, uint32_t flags) {
    AddMessage(unit, axis, code, v1, v2, 0, text, flags);
}

size_t MessageTable::Count() const {
    std::shared_lock lock(mutex_);
    return templates_.size();
}

// The copies' text and name pointers still point into the table's strings, which stay because
// templates are never removed.
std::vector<ErrorRecord> MessageTable::Templates() const {
    std::shared_lock lock(mutex_);
    std::vector<ErrorRecord> copies;
    copies.reserve(templates_.size());
    for (const Template& t : templates_) copies.push_back(t.record);
    return copies;
}

// ---- formatting ----

// The highest-scoring template of the record's code (first on ties); when none scores, the
// one registered with the most leading zero values.
const ErrorRecord* MessageTable::ChooseTemplate(const ErrorRecord& record) const {
    // Must be called with the mutex held, at least shared, since it returns a pointer into
    // templates_.
    const ErrorRecord* best = nullptr;
    const ErrorRecord* fallback = nullptr;
    int bestScore = 0;
    int fallbackScore = 0;
    for (const Template& t : templates_) {
        const ErrorRecord& c = t.record;
        if (c.code != record.code) continue;
        int score = 0;
        // A record with a unit skips templates of another unit, except any-unit ones, which match
        // without points. A record without a unit lets templates of every unit compete, and the
        // axis test below works the same way.
        if (record.unit != ErrorRecord::kNoUnit) {
            if (c.unit == record.unit)
                score += 32;
            else if (c.unit != ErrorRecord::kAnyUnit)
                continue;
        }
        if (record.axis != ErrorRecord::kNoAxis) {
            if (c.axis == record.axis)
                score += 16;
            else if (c.axis != ErrorRecord::kAnyAxis)
                continue;
        }
        // Values count only in order: value2 scores only if value1 matched too. Template 5,0,0
        // scores 8 against record 5,2,0 and 14 against 5,0,0.
        if (c.value1 == record.value1) {
            score += 8;
            if (c.value2 == record.value2) {
                score += 4;
                if (c.value3 == record.value3) score += 2;
            }
        }
        // The fallback rank grows with the number of leading zero values: 0,0,0 ranks 14, 0,0,x
        // ranks 12 and 0,x,... ranks 8. A non-zero value1 ranks 0 and so can never be the
        // fallback. A record with values 3,0,0 that names no unit or axis scores 0 against a
        // template 0,0,0, which is then chosen through its rank of 14.
        int fallbackValue = c.value1 != 0 ? 0 : c.value2 != 0 ? 8 : c.value3 != 0 ? 12 : 14;
        // The strict comparison keeps the first registered template on ties.
        if (score > bestScore) {
            best = &c;
            bestScore = score;
        }
        if (fallbackValue > fallbackScore) {
            fallback = &c;
            fallbackScore = fallbackValue;
        }
    }
    return bestScore > 0 ? best : fallback;
}

void MessageTable::Format(const ErrorRecord& record, bool placeholders, ErrorRecord& out, char* textBuffer,
                          char* identifierBuffer) const {
    // The copy passes the caller's other fields through; text, identifier and flags are replaced
    // below.
    out = record;
    if (!out.text) out.text = "";
    BoundedText text(textBuffer, FormattedError::kTextSize);
    BoundedText identifier(identifierBuffer, FormattedError::kTextSize);
    // Fixed texts take no lock and leave the identifier empty.
    if (const char* fixed = NegativeCodeText(record.code)) {
        text.Append(fixed);
        out.flags = kAccountErrorFlags;
    } else {
        // Held through expansion because chosen->text points into the table.
        std::shared_lock lock(mutex_);
        const ErrorRecord* chosen = ChooseTemplate(record);
        // Values show in hex when either the raised record or the chosen template carries
        // kHexValues.
        const bool hex = ((record.flags | (chosen ? chosen->flags : 0)) & ErrorRecord::kHexValues) != 0;
        AppendIdentifier(identifier, record, hex);
        if (!chosen) {
            const char* unitText = record.unitName ? record.unitName : placeholders ? "[UnitName]" : "";
            const char* axisText = record.axisName ? record.axisName : placeholders ? "[AxisName]" : "";
            AppendUntemplated(text, record, unitText, axisText);
            out.flags = 0;
        } else {
            ErrorRecord values = record;
            values.text = record.text ? record.text : "";
            Expand(text, chosen->text, values, identifierBuffer, placeholders);
            // A custom text without a "$m" to place it follows the message, and is not an escape source.
            if (!placeholders && !std::strstr(chosen->text, "$m")) text.Append(values.text);
            out.flags = chosen->flags;
        }
    }
    out.text = textBuffer;
    out.identifier = identifierBuffer;
}

std::unique_ptr<FormattedError> MessageTable::FormatError(const ErrorRecord& record, bool placeholders) const {
    // The buffers live inside the FormattedError, so out.text and out.identifier point into the
    // same object and stay valid while the unique_ptr is moved around.
    auto formatted = std::make_unique<FormattedError>();
    ErrorRecord& out = *formatted;
    Format(record, placeholders, out, formatted->ownText, formatted->ownIdentifier);
    return formatted;
}

uint32_t MessageTable::FormatInto(const ErrorRecord& record, bool placeholders, ErrorRecord& out, char* textBuffer,
                                  char* identifierBuffer) const {
    Format(record, placeholders, out, textBuffer, identifierBuffer);
    // Keeps the upper 24 bits of the flags and sets the low byte to 1, so flags 32 (0x20) come
    // back as 1 and 0x120 as 0x101.
    return (out.flags & ~0xFFu) | 1u;
}

// ---- dump ----

bool MessageTable::DumpTo(const std::string& path, const Translator& translate) const {
    // Works on copies, so the lock is not held while sorting or writing; Format takes it again for
    // each entry.
    std::vector<ErrorRecord> sorted = Templates();
    // stable_sort keeps registration order among templates equal in code, unit and values, such as
    // those differing only in axis.
    std::stable_sort(sorted.begin(), sorted.end(), [](const ErrorRecord& a, const ErrorRecord& b) {
        return std::tie(a.code, a.unit, a.value1, a.value2, a.value3) <
               std::tie(b.code, b.unit, b.value1, b.value2, b.value3);
    });
    // The "e" mode letter is the glibc extension for close-on-exec.
    FILE* file = std::fopen(path.c_str(), "we");
    if (!file) return false;
    for (const ErrorRecord& t : sorted) {
        ErrorRecord out;
        char text[FormattedError::kTextSize];
        char identifier[FormattedError::kTextSize];
        Format(t, true, out, text, identifier);
        std::string shown = translate ? translate(text) : std::string(text);
        // Identifiers shorter than 24 characters are padded so the texts line up; longer ones push
        // the text right.
        std::fprintf(file, "%-24s%s\n", identifier, shown.c_str());
    }
    // fclose also reports write errors that surface when the file is flushed.
    return std::fclose(file) == 0;
}

MessageTable& TheMessageTable() {
    // Created with new and never deleted, so code running during static destruction can still use
    // it.
    static MessageTable* table = new MessageTable;
    return *table;
}

bool dump_errors(const char* applicationName) {
    MessageTable& table = TheMessageTable();
    TheLog().Write(0, "dump_errors(%d entries)", static_cast<int>(table.Count()));
    char name[96];
    // A null application name gives "errors ().txt", and snprintf cuts the name at 95 bytes.
    std::snprintf(name, sizeof name, "errors (%s).txt", applicationName ? applicationName : "");
    // The language layer returns wide text, which is converted to UTF-8 for the file.
    return table.DumpTo(name, [](const char* text) { return WideToUtf8(TheLanguages().Translate(text)); });
}

}  // namespace zkf
