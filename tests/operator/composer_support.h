#pragma once
// The composer on a temporary one-disk array with a panel and a view that record what the
// composer asks of them, and stored jobs made to measure.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "operator/model/LayoutEditor.h"
#include "tests/engine/queue_fixture.h"

namespace composertest {

using namespace jx;
using namespace queuetest;

inline PrintModeRecord Mode360() {
    PrintModeRecord mode;
    mode.id = 'A';
    std::strcpy(mode.name, "Mode 360");
    mode.xDpi = 360;
    mode.yDpi = 360;
    mode.depth = 2;
    return mode;
}

class FakePanel : public ComposerPanel {
public:
    int32_t MediaWidth() const override { return mediaWidth; }
    int32_t NestingSpacingX() const override { return spacingX; }
    int32_t NestingSpacingY() const override { return spacingY; }
    std::string LayoutNameParameter() const override { return nameParameter; }
    void SetLayoutNameParameter(std::string_view text) override { nameParameter = text; }
    void SetLayoutNameCaption(std::string_view text) override { caption = text; }
    int32_t Copies() const override { return copies; }
    void SetCopies(int32_t value) override { copies = value; }
    uint8_t Direction() const override { return direction; }
    std::optional<PrintModeRecord> ChosenPrintMode() const override { return mode; }
    void SetPrintModeIdentity(uint8_t id, uint8_t second) override { identity = {id, second}; }
    // As the panel: a job brings its own mode option and direction, a stored layout the ones it
    // was queued with, and no images leave the one empty option.
    void RefreshPrintModeChoices(const StoredJob* job, const Layout* layout) override {
        choices.push_back(job ? "job" : layout ? "layout" : "none");
        modeChoice = job ? 1 : layout ? 2 : 0;
        direction = job ? job->Header().direction : layout ? layout->printMode.direction : 0;
    }
    LayoutPrintSettings CurrentPrintSettings() const override { return {modeChoice, direction, copies}; }
    void RestorePrintSettings(const LayoutPrintSettings& s) override {
        modeChoice = s.modeChoice;
        direction = s.direction;
        copies = s.copies;
    }
    void RedrawWidget(int id) override { redrawn.push_back(id); }
    void RefreshPages() override {
        ++refreshes;
        if (refreshed) refreshed();
    }
    void ShowNotice(std::string_view text) override { notices.emplace_back(text); }
    void Log(std::string_view line) override { logs.emplace_back(line); }

    int32_t mediaWidth = 1600;
    int32_t spacingX = 10;
    int32_t spacingY = 10;
    std::string nameParameter;
    std::string caption;
    int32_t copies = 1;
    int32_t modeChoice = 0;
    uint8_t direction = 0;
    std::optional<PrintModeRecord> mode = Mode360();
    std::pair<uint8_t, uint8_t> identity{0, 0};
    std::vector<std::string> choices;
    std::vector<int> redrawn;
    int refreshes = 0;
    std::function<void()> refreshed;  // what the panel's refresh would look at
    std::vector<std::string> notices;
    std::vector<std::string> logs;
};

class FakeView : public ComposerView {
public:
    void DrawLayoutView() override { ++views; }
    void RedrawSourceList() override { ++sourceLists; }
    void RedrawJobList() override { ++jobLists; }
    int views = 0;
    int sourceLists = 0;
    int jobLists = 0;
};

// A job to store, described by chained setters: JobRecipe().Width(3600).Copies(7).
struct JobRecipe {
    uint32_t width = 360;
    uint32_t lines = 36;
    uint16_t dpi = 360;
    std::string title = "A";
    uint32_t o1 = 0xFFFFFFFFu;  // no position from the RIP
    uint32_t o2 = 0xFFFFFFFFu;
    uint32_t t0 = 0;
    uint32_t t1 = 0;
    uint16_t copies = 0;
    uint8_t direction = 0;
    std::string text;

    JobRecipe& Width(uint32_t v) { return width = v, *this; }
    JobRecipe& Lines(uint32_t v) { return lines = v, *this; }
    JobRecipe& Dpi(uint16_t v) { return dpi = v, *this; }
    JobRecipe& Title(std::string v) { return title = std::move(v), *this; }
    JobRecipe& Position(uint32_t x, uint32_t y) { return o1 = x, o2 = y, *this; }
    JobRecipe& Tiling(uint32_t w, uint32_t l) { return t0 = w, t1 = l, *this; }
    JobRecipe& Copies(uint16_t v) { return copies = v, *this; }
    JobRecipe& Direction(uint8_t v) { return direction = v, *this; }
    JobRecipe& Text(std::string v) { return text = std::move(v), *this; }
};

// The main page's layout area gives a view 902 pixels wide; with 1600 mm of media a view
// pixel is 1.773836 mm.
struct ComposerBench : Bench {
    static constexpr int32_t kAreaRight = 942;
    static constexpr int32_t kAreaBottom = 640;

    explicit ComposerBench(int disks = 1) : Bench(disks) {
        modes = std::make_shared<std::vector<PrintModeRecord>>(std::vector<PrintModeRecord>{Mode360(), TestMode()});
        tables.OpenJobTables(*array);
        editor = std::make_unique<LayoutEditor>(
            panel, view,
            ComposerStore{[this](const std::string& name) { return OpenStoredJob(environment, name); }, &layouts,
                          &tables.out, &tables.outArchive});
        Composer().SetupLayoutView(0, 0, kAreaRight, kAreaBottom);
    }

    LayoutComposer& Composer() { return editor->Composer(); }
    LayoutEditorState& State() { return editor->Composer().State(); }
    UndoManager& History() { return editor->History(); }

    std::string Store(const JobRecipe& recipe) {
        JobHeader header = MakeHeader(recipe.width, recipe.lines, 2);
        header.xDpi = header.yDpi = recipe.dpi;
        std::snprintf(header.title, sizeof header.title, "%s", recipe.title.c_str());
        std::snprintf(header.text, sizeof header.text, "%s", recipe.text.c_str());
        header.ripO1 = recipe.o1;
        header.ripO2 = recipe.o2;
        header.ripT[0] = recipe.t0;
        header.ripT[1] = recipe.t1;
        header.copies = recipe.copies;
        header.direction = recipe.direction;
        const Raster raster(recipe.lines, header.BytesPerLine(), Pattern::kSparse);
        return StoreJob(*this, header, raster, recipe.lines);
    }

    // Adds at the end with no values: the job's own position, or a free place.
    bool Add(const std::string& name) { return Composer().EditorAddImage(State().Count(), name, 0, 0, 0, 0, 0, 0); }

    // "x,y" of every image, in list order, e.g. "0,0 110,0".
    std::string Positions() {
        std::string text;
        for (const LayoutImage& image : State().images)
            text += (text.empty() ? "" : " ") + std::to_string(image.x) + "," + std::to_string(image.y);
        return text;
    }
    // The images' job titles in list order, e.g. "A B".
    std::string Titles() {
        std::string text;
        for (const LayoutImage& image : State().images)
            text += (text.empty() ? "" : " ") + std::string(image.job->Header().title);
        return text;
    }

    FakePanel panel;
    FakeView view;
    std::unique_ptr<LayoutEditor> editor;
};

}  // namespace composertest
