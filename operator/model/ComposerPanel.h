#pragma once
// What the composer needs of the panel: the parameters it reads and writes, the widgets it
// updates, notices and the log. The panel implements it; tests record the calls.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/printer/PrintModeRecord.h"
#include "engine/queues/Layout.h"
#include "engine/store/StoredJob.h"

namespace jx {

// What the operator chose for the layout being composed: the print-mode option, the direction
// and the copies.
struct LayoutPrintSettings {
    int32_t modeChoice = 0;
    uint8_t direction = 0;
    int32_t copies = 1;
};

class ComposerPanel {
public:
    static constexpr int kLayoutNameWidget = 17;
    static constexpr int kCopiesWidget = 33;
    // The layout name parameter holds 64 bytes with its NUL.
    static constexpr size_t kLayoutNameParameterCapacity = 63;

    virtual ~ComposerPanel() = default;

    // Settings.Layout.MediaWidth, millimetres; 0 until the printer link sets it.
    virtual int32_t MediaWidth() const = 0;
    // Settings.Nesting.Xspacing and Yspacing, millimetres.
    virtual int32_t NestingSpacingX() const = 0;
    virtual int32_t NestingSpacingY() const = 0;

    // The layout name parameter and the caption of its widget.
    virtual std::string LayoutNameParameter() const = 0;
    virtual void SetLayoutNameParameter(std::string_view text) = 0;
    virtual void SetLayoutNameCaption(std::string_view caption) = 0;

    virtual int32_t Copies() const = 0;
    virtual void SetCopies(int32_t copies) = 0;
    virtual uint8_t Direction() const = 0;
    // The printer's mode record that the mode choice points at; none when the choice matches
    // no mode of the printer's list.
    virtual std::optional<PrintModeRecord> ChosenPrintMode() const = 0;
    virtual void SetPrintModeIdentity(uint8_t id, uint8_t second) = 0;
    virtual void RefreshPrintModeChoices(const StoredJob* job, const Layout* layout) = 0;
    virtual LayoutPrintSettings CurrentPrintSettings() const = 0;
    // Puts back settings taken earlier, over the choices the current images offer.
    virtual void RestorePrintSettings(const LayoutPrintSettings& settings) = 0;

    virtual void RedrawWidget(int id) = 0;
    virtual void RefreshPages() = 0;
    virtual void ShowNotice(std::string_view text) = 0;
    virtual void Log(std::string_view line) = 0;
};

}  // namespace jx
