#pragma once
// A named screen: a table of widget rows plus hooks. Pages are static objects that register
// by name when constructed; a window lays a page's rows out and creates its widgets.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/ui/page/LayoutOverride.h"
#include "framework/ui/page/WidgetEntry.h"

namespace zkf {

class ZKFwnd;
class ZKFwidget;

class ZKFpage {
public:
    static constexpr size_t kNameChars = 63;
    static constexpr int kMaxCaptions = 16;
    static constexpr int kMaxGeneratedIndex = 99;  // "name+99" is the last generated name
    static constexpr int kGrowStep = 25;
    static constexpr size_t kMaxStaticCaption = 511;
    static constexpr int kMaxStaticNames = 64;

    // Registers the page; a page the registry refuses still works when shown directly.
    explicit ZKFpage(const char* name, const StaticEntry* description = nullptr);
    virtual ~ZKFpage();
    ZKFpage(const ZKFpage&) = delete;
    ZKFpage& operator=(const ZKFpage&) = delete;

    // Hooks, in slot order.
    virtual void Expand();
    virtual void Prepare(ZKFwnd& window);
    virtual void OnShow() {}
    virtual void OnLeave() {}
    virtual void Refresh(bool tick) {}
    virtual bool OnCommand(uint32_t id, bool async) { return OnCommandDefault(id, async); }
    virtual bool OnCommandDefault(uint32_t id, bool async) { return false; }
    virtual void Build() {}

    // Appends `count` rows; row i sits at (x + i dx, y + i dy) with id + i, caption i of the list
    // (the first when the list is shorter) and the name "name+i". Returns the row count; a call
    // with more than 16 captions or an index above 99 adds nothing and is logged.
    int AddWidgetRow(int count, double dx, double dy, double x, double y, double w, double h, const char* image,
                     uint32_t style, uint32_t id, const char* name, std::initializer_list<const char*> captions);
    void ClearWidgets();
    // Builds the named page's rows into this one and activates it beside this page in the
    // window. Null for an unknown name.
    ZKFpage* IncludePage(const char* name, uint32_t presetId);
    void AppendStatic(const StaticEntry* description);

    // Page-layout overrides in "<skinFolder>/Layout/<name>.pld".
    void LoadLayout(const std::string& skinFolder);
    // False when the file could not be written (logged); the old file is then untouched.
    bool SaveLayout(const std::string& skinFolder) const;
    void SetOverride(int id, uint16_t x, uint16_t y, uint16_t w, uint16_t h, uint32_t style, const std::string& name);
    void RemoveOverride(int id);
    void ApplyLayout(std::vector<WidgetEntry>& rows);
    const std::vector<LayoutOverride>& Overrides() const { return overrides_; }
    std::string LayoutPath(const std::string& skinFolder) const;
    // Told whether the editor's selected widget has an override after a change.
    static void SetOverrideObserver(std::function<void(bool hasOverride)> observer);

    const std::string& Name() const { return name_; }
    std::vector<WidgetEntry>& Rows() { return rows_; }
    const std::vector<WidgetEntry>& Rows() const { return rows_; }
    uint32_t PresetId() const { return presetId_; }
    void SetPresetId(uint32_t id) { presetId_ = id; }
    double ExtentX() const { return extentX_; }
    double ExtentY() const { return extentY_; }
    ZKFwnd* Window() const { return window_; }
    void SetWindow(ZKFwnd* window) { window_ = window; }
    // The widget of that id that the page's window shows (a floating page's own widgets are not
    // the panel's pool), or null.
    ZKFwidget* ShownWidget(uint32_t id) const;
    const StaticEntry* StaticDescription() const { return static_; }

    double floatingWidth = 0, floatingHeight = 0;  // cells, when shown as a floating page

private:
    void ExpandInto(const StaticEntry* description, double dx, double dy);

    const StaticEntry* static_ = nullptr;
    std::vector<WidgetEntry> rows_;
    std::string name_;
    uint32_t presetId_ = 0;
    double extentX_ = 0, extentY_ = 0;
    ZKFwnd* window_ = nullptr;
    ZKFpage* ownerWhileBuilding_ = nullptr;
    std::vector<LayoutOverride> overrides_;
};

// Rows a static description stands for (nested ones included).
int CountStaticRows(const StaticEntry* description);

}  // namespace zkf
