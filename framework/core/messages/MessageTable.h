#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "framework/core/messages/ErrorRecord.h"
#include "framework/core/messages/MessageUnit.h"

namespace zkf {

// The numbered message templates and the formatting of raised errors against them.
// Templates are registered at start-up and never removed; formatting may run on any thread.
class MessageTable {
public:
    // Turns a text with angle-bracket parts into the current language (UTF-8).
    using Translator = std::function<std::string(const char* text)>;

    MessageTable() = default;
    MessageTable(const MessageTable&) = delete;
    MessageTable& operator=(const MessageTable&) = delete;

    // The common form: unit MessageUnit::Any() = any unit, null = no unit; a unit object gives
    // its id and name, and for an axis of 0 or more that axis's name. Texts are copied.
    void AddMessage(const MessageUnit* unit, int32_t axis, int32_t code, uint32_t value1, uint32_t value2,
                    uint32_t value3, const char* text, uint32_t flags);

    void RegisterMessage(int32_t code, const char* text, uint32_t flags);
    void RegisterMessage1(int32_t code, uint32_t value1, const char* text, uint32_t flags);
    void RegisterMessage2(int32_t code, uint32_t value1, uint32_t value2, const char* text, uint32_t flags);
    void RegisterMessage3(int32_t code, uint32_t value1, uint32_t value2, uint32_t value3, const char* text,
                          uint32_t flags);
    void RegisterUnitMessage(const MessageUnit* unit, int32_t code, const char* text, uint32_t flags);
    void RegisterUnitMessage1(const MessageUnit* unit, int32_t code, uint32_t value1, const char* text, uint32_t flags);
    void RegisterUnitMessage2(const MessageUnit* unit, int32_t code, uint32_t value1, uint32_t value2, const char* text,
                              uint32_t flags);
    void RegisterUnitMessage3(const MessageUnit* unit, int32_t code, uint32_t value1, uint32_t value2, uint32_t value3,
                              const char* text, uint32_t flags);
    void RegisterAxisMessage(const MessageUnit* unit, int32_t axis, int32_t code, const char* text, uint32_t flags);
    void RegisterAxisMessage1(const MessageUnit* unit, int32_t axis, int32_t code, uint32_t value1, const char* text,
                              uint32_t flags);
    void RegisterAxisMessage2(const MessageUnit* unit, int32_t axis, int32_t code, uint32_t value1, uint32_t value2,
                              const char* text, uint32_t flags);

    // The best template's text with its "$" escapes expanded, the identifier and the flags.
    // With placeholders the unit, axis and custom text show as "[Unit]", "[Axis]", ...
    std::unique_ptr<FormattedError> FormatError(const ErrorRecord& record, bool placeholders) const;
    // The same into a caller's record and buffers (FormattedError::kTextSize each); returns the
    // flags with the low byte set to 1.
    uint32_t FormatInto(const ErrorRecord& record, bool placeholders, ErrorRecord& out, char* textBuffer,
                        char* identifierBuffer) const;

    // Writes every template, sorted by code, unit and values (the table itself keeps its
    // order): the placeholder identifier as "%-24s", the translated text, a line break.
    bool DumpTo(const std::string& path, const Translator& translate) const;

    size_t Count() const;
    // Copies of the templates in registration order.
    std::vector<ErrorRecord> Templates() const;

private:
    struct Template {
        ErrorRecord record;
        std::string text;
        std::string unitName;
        std::string axisName;
    };

    const ErrorRecord* ChooseTemplate(const ErrorRecord& record) const;
    void Format(const ErrorRecord& record, bool placeholders, ErrorRecord& out, char* text, char* identifier) const;

    mutable std::shared_mutex mutex_;
    std::deque<Template> templates_;  // a deque keeps every template's address
};

// The program's table, built on first use and never destroyed. The application object's
// registration and raising operations work on it.
MessageTable& TheMessageTable();

// Writes "errors (<application name>).txt" in the working directory and logs the count.
bool dump_errors(const char* applicationName);

}  // namespace zkf
