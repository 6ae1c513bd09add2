/*
 * Stands in for the operator panel and its router so the job and source lists can be driven
 * without a display. FakeListPanel records every question, notice, posted event and long press,
 * and answers questions from a scripted queue. ListTargets hands the router's presses, moves and
 * releases to whichever list is attached. Tests set the answers, duringQuestion and typed before
 * acting, then read back the recorded vectors and maps.
 */
#pragma once
// The lists' logic on real queue tables in a temporary array, with a panel that answers
// questions from a script and records what the lists ask of it.
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "operator/model/GestureRouter.h"
#include "operator/model/JobList.h"
#include "operator/model/ListPanel.h"
#include "operator/model/SourceList.h"
#include "tests/operator/composer_support.h"

namespace listtest {

using namespace jx;

class FakeListPanel : public ListPanel {
public:
    // The text is recorded and duringQuestion runs before an answer is taken. An empty queue
    // answers yes, so answers {false} refuses only the first question and accepts every later one.
    bool Confirm(const std::string& text) override {
        questions.push_back(text);
        if (duringQuestion) duringQuestion();
        if (answers.empty()) return true;
        const bool a = answers.front();
        answers.pop_front();
        return a;
    }
    void Notice(const std::string& text) override { notices.push_back(text); }
    void PostEvent(int code) override { events.push_back(code); }
    bool AsyncCommandBusy() const override { return asyncBusy; }
    void StartLongPress(uint32_t) override { ++longPresses; }
    void StopLongPress() override {}
    void ShowWidgets(bool visible, std::initializer_list<int> ids) override {
        for (int id : ids) shown[id] = visible;
    }
    void EnableWidgets(bool enabled, std::initializer_list<int> ids) override {
        for (int id : ids) enabledIds[id] = enabled;
    }
    void RefreshPages() override {}
    // The maximum and the incoming value are ignored: the minimum is kept for checking, and typed
    // is always returned as an accepted entry.
    bool EditCopies(int32_t minimum, int32_t maximum, int32_t& value) override {
        keypadMinimum = minimum;
        value = typed;
        return true;
    }
    // Only the 'Y' command is reported as present.
    bool PrinterHasCommand(char letter) const override { return letter == 'Y'; }
    // Every parameter id reads back viewMode.
    int32_t ParameterInt(int id) const override { return viewMode; }
    void RedrawJobList() override {}
    void RedrawSourceList() override {}
    void Log(const std::string&) override {}

    std::function<void()> duringQuestion;  // what posted events do while the question is open
    std::deque<bool> answers;
    std::vector<std::string> questions, notices;
    std::vector<int> events;
    bool asyncBusy = false;
    int longPresses = 0;
    std::map<int, bool> shown, enabledIds;
    int32_t keypadMinimum = 0, typed = 0;
    int32_t viewMode = 0;
};

// Hands the router's gestures to the lists under test.
struct ListTargets : GestureTargets {
    JobList* jobs = nullptr;
    SourceList* sources = nullptr;
    bool PressesAllowed() const override { return true; }
    // With no list attached, a press reports unhandled (false), and the other gestures do nothing.
    bool SourcePress(uint32_t a, int32_t x, int32_t y, bool d) override {
        return sources && sources->Press(a, x, y, d);
    }
    bool JobPress(uint32_t a, int32_t x, int32_t y, bool d) override { return jobs && jobs->Press(a, x, y, d); }
    void JobMultiSelect() override {
        if (jobs) jobs->StartMultiSelect();
    }
    void SourceMultiSelect() override {
        if (sources) sources->StartMultiSelect();
    }
    void JobMove(int32_t x, int32_t y) override {
        if (jobs) jobs->Drag(x, y);
    }
    void SourceMove(int32_t x, int32_t y) override {
        if (sources) sources->Drag(x, y);
    }
    void JobRelease(int32_t x, int32_t y) override {
        if (jobs) jobs->Release(x, y);
    }
    void SourceRelease(int32_t x, int32_t y) override {
        if (sources) sources->Release(x, y);
    }
    bool DumpFlag() const override { return false; }
    void SetDumpFlag(bool) override {}
    bool Confirm(const std::string&) override { return true; }
    void OpenMaintenanceMenu() override {}
};

inline QueueRecord Job(const char* name, uint8_t state) {
    QueueRecord r;
    r.SetName(name);
    r.Job().state = state;
    return r;
}

// The table is read under its guard, and the names are returned in table order, first record
// first.
inline std::vector<std::string> Names(QueueDatabase& t) {
    QueueDatabase::Guard g({&t});
    std::vector<std::string> out;
    for (int32_t i = 0; i < t.Count(); ++i) out.emplace_back(t.At(i)->Name());
    return out;
}

}  // namespace listtest
