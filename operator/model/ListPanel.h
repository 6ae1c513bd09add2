#pragma once
// What the job list and the source list ask of the panel around them. The program's panel
// answers with its modal windows, widgets and event queue; tests script the answers.
#include <cstdint>
#include <initializer_list>
#include <string>

namespace jx {

class ListPanel {
public:
    virtual ~ListPanel() = default;

    virtual bool Confirm(const std::string& text) = 0;
    virtual void Notice(const std::string& text) = 0;
    virtual void PostEvent(int code) = 0;
    // The command thread holds a command (a job start may be under way).
    virtual bool AsyncCommandBusy() const = 0;
    virtual void StartLongPress(uint32_t ms) = 0;
    virtual void StopLongPress() = 0;
    virtual void ShowWidgets(bool visible, std::initializer_list<int> ids) = 0;
    virtual void EnableWidgets(bool enabled, std::initializer_list<int> ids) = 0;
    virtual void RefreshPages() = 0;
    // The copies keypad; false when cancelled or unchanged.
    virtual bool EditCopies(int32_t minimum, int32_t maximum, int32_t& value) = 0;
    virtual bool PrinterHasCommand(char letter) const = 0;
    virtual int32_t ParameterInt(int id) const = 0;
    // Redraw requests; the lists draw through their views.
    virtual void RedrawJobList() = 0;
    virtual void RedrawSourceList() = 0;
    virtual void Log(const std::string& line) = 0;
};

}  // namespace jx
