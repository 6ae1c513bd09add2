#pragma once
// The modal on-screen keyboard that edits one parameter: a number pad for numeric parameters, a
// full keyboard with shift and caps lock for the others. Each keystroke parses into the
// parameter, which is in its editing state, so nothing is live, saved or notified until Enter;
// Esc gives back the value from before.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/ui/modal/ModalWindow.h"

namespace zkf {

class ZKFpage;
class ZKFparm;

class ZKFkeyboard : public ModalWindow {
public:
    static constexpr uint32_t kTitleId = 4999;
    static constexpr uint32_t kEnterId = 10000;
    static constexpr uint32_t kEscId = 10001;
    static constexpr uint32_t kDefaultId = 10002;
    static constexpr uint32_t kBackspaceId = 10003;
    static constexpr uint32_t kClearId = 10005;
    static constexpr uint32_t kCapsId = 10006;
    static constexpr uint32_t kShiftId = 10007;
    static constexpr uint32_t kShift2Id = 10008;
    static constexpr uint32_t kCharBase = 10009;  // + the character code
    static constexpr size_t kBufferChars = 99;
    static constexpr int kClearMark = 40;

    ZKFkeyboard(ZKFwnd& parent, const std::string& title, ZKFparm& parameter, bool hideText);
    // Cancels an edit the loop left open, so the parameter never stays in its editing state, and
    // gives a companion page back the window it had.
    ~ZKFkeyboard() override;

    void OnCommand(uint32_t id, uint64_t param, bool async) override;
    void OnPress(bool background, int x, int y) override;
    void OnRelease(bool background, int x, int y) override;

    bool IsNumericPad() const { return numeric_; }
    const plat::Rect& KeyboardRect() const { return rect_; }
    plat::Size KeySize() const { return {keyW_, keyH_}; }
    const std::string& Buffer() const { return buffer_; }
    bool Valid() const { return valid_ != 0; }
    bool Shift() const { return shift_; }
    bool CapsLock() const { return caps_; }
    ZKFpage* Companion() const { return companion_; }
    // The value line and, on the text keyboard, the clear mark inside it.
    plat::Rect ValueLine() const;
    plat::Rect ClearMark() const;

protected:
    void HandleKey(const plat::Event& e) override;

private:
    struct KeySpec {
        uint32_t id;
        std::string caption;
        const char* image;
        double width;  // in keys
    };

    void Layout(plat::Size panel);
    void DrawGround();
    void AddTitle(const std::string& title);
    ZKFwidget* AddKey(const KeySpec& key, int x, int y, int w, int h, uint32_t style);
    void AddNumericPad();
    void AddTextKeys();
    void DisableRejectedKeys();
    void ShowCompanion();
    void Character(char32_t c);
    void Insert(char c);
    void Parse();
    void DefaultValue();
    // Inside the limits the value line shows; a numeric parameter without them takes any value.
    bool WithinLimits(double value) const;
    void Clear();
    void ToggleSets(bool caps);
    void ShowSets();
    void DrawValueLine();
    int MaxLength() const;

    ZKFparm& parameter_;
    bool hide_ = false;
    bool numeric_ = false;
    bool editing_ = false;
    std::string logPrefix_;
    std::string buffer_;
    size_t cursor_ = 0;
    int valid_ = 2;
    bool shift_ = false, caps_ = false, oneShot_ = false;
    bool floating_ = false;
    plat::Rect rect_;
    int marginX_ = 0, marginY_ = 0;
    int keyW_ = 0, keyH_ = 0;
    int columns_ = 0, rows_ = 0;
    std::vector<ZKFwidget*> lowerSet_, upperSet_;  // keys that change with shift XOR caps
    ZKFpage* companion_ = nullptr;
    ZKFwnd* companionWindowBefore_ = nullptr;
};

// Edits the parameter on the keyboard; on a committed value the window's OnValueChanged runs.
// True when the value was committed with Enter.
bool EditWithKeyboard(ZKFwnd& window, const std::string& title, ZKFparm& parameter, bool hideText);

}  // namespace zkf
