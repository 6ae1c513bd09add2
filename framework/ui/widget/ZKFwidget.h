#pragma once
// One touch control on a toolkit window: a button, an LED lamp with a label, a text entry bound
// to a parameter, a list scroll bar, or a plain text or icon. A widget with id N shows and edits
// the parameter with id N; a press reaches the window as command N.
#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "framework/ui/skin/SkinBitmap.h"
#include "framework/ui/widget/WidgetStyle.h"
#include "platform/gfx/Geometry.h"

namespace zkf {

class ZKFwnd;
class ZKFparm;
struct WidgetEntry;

class ZKFwidget {
public:
    static constexpr size_t kNameChars = 63;
    static constexpr size_t kLineChars = 80;
    static constexpr size_t kRawChars = 159;
    static constexpr size_t kEntryChars = 87;
    static constexpr size_t kIconNameChars = 119;
    static constexpr int kMaxColumns = 16;
    static constexpr int kHoldMs = 3000;
    static constexpr int kRepeatDelayMs = 400;

    ZKFwidget() = default;
    virtual ~ZKFwidget() = default;
    ZKFwidget(const ZKFwidget&) = delete;
    ZKFwidget& operator=(const ZKFwidget&) = delete;

    // Fills the widget from a row; the caller then sets created and visible.
    void Setup(ZKFwnd* window, double x, double y, double w, double h, const std::string& caption,
               const std::string& image, uint32_t id, const std::string& name, uint32_t style, ZKFparm* parameter);

    // Input from the window.
    void Press(int x, int y);
    void Drag(int x, int y);
    void Release();
    void OnRepeatTimer();
    void OnHoldTimer();
    void Click();
    void PressUnlessEditing(int x, int y);
    // A press that moves the widget (or its handle) with the finger.
    bool FollowsFinger() const;
    // Edge bits for the layout editor: 8 left, 4 right, 2 top, 1 bottom, 15 inside, 0 outside.
    uint32_t HitEdges(int x, int y) const;

    // Setters; these redraw only when the widget has an id, is created and something changed,
    // unless said otherwise. Safe from the window's command thread.
    void SetTextColor(uint8_t r, uint8_t g, uint8_t b);  // always redraws
    void SetTextPadding(int x, int y);                   // always redraws
    void SetText(const char* text, bool force = false);
    void SetTextF(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void SetChecked(int checked);
    void SetIcon(const char* name, bool blink = false);
    void UpdateFromParam();
    void SetEnabled(bool enabled);
    void SetVisible(bool visible);
    void LoadStateImages(const char* base);
    void SetState(int onState, uint32_t ledColour, bool blink);
    void SetColumns(std::initializer_list<uint32_t> descriptors);
    void SetBackgroundFill(int r, uint8_t g, uint8_t b, uint8_t opacity);

    uint32_t Kind() const { return kind; }
    plat::Rect Bounds() const { return {x, y, width, height}; }

    // Fields, named as the drawing and the window read them.
    std::string name;
    bool created = false;
    bool visible = false;
    bool pressed = false;
    bool blinkDark = false;
    int x = 0, y = 0, width = 0, height = 0;
    uint32_t id = 0;
    uint32_t style = 0;
    int listFirst = 0, listShown = 0, listPage = 0, listCount = 0;
    const WidgetEntry* sourceRow = nullptr;
    ZKFwidget* attached = nullptr;
    ZKFwnd* window = nullptr;
    ZKFparm* parameter = nullptr;
    uint32_t kind = 0;
    uint32_t enabled = 0;
    uint32_t busyPhase = 0;
    int onState = 0;
    uint32_t requiredLevel = 0;
    bool hasLedColour = false;
    std::array<SkinBitmap, 5> stateImages;
    struct {
        bool on = false;
        uint8_t r = 0, g = 0, b = 0, opacity = 0;
    } fill;
    struct {
        bool on = false;
        uint8_t r = 0, g = 0, b = 0;
    } textColour;
    int padX = 0, padY = 0;
    std::array<uint32_t, kMaxColumns> columns{};
    SkinBitmap icon;
    int font = -1;  // panel font slot; -1 = no text
    std::string iconName;
    std::string entryText;
    std::u32string line1, line2;
    std::string rawText;
    struct {
        uint32_t edges = 0;
        int startX = 0, startY = 0;
        int left = 0, top = 0, right = 0, bottom = 0;
    } editorDrag;
    struct {
        int handlePos = 0, handleLen = 0, mode = 0, grabOffset = 0, grabHandlePos = 0;
    } scroll;

private:
    void Redraw();
    bool CanRedraw() const { return id != 0 && created; }
    void Command();
    void SetCaption(const std::string& caption);
    bool ApplyColourHint(int32_t hint);
    void ScrollClick();
    bool ScrollDrag(int px, int py);
    void LoadIcon();
};

// The widget's lines as UTF-32, each cut at the field's length.
std::u32string WidgetText(const std::wstring& text);

}  // namespace zkf
