#pragma once
// The drive monitor: the process-data words of one drive's fieldbus device laid out by its PDO
// monitor table, each receive (RX1-RX8) and transmit (TX1-TX8) word in hexadecimal and each
// labelled field of it, changes lit and fading. Ctrl+click forces a field (shown on an amber
// ground); a forced bit toggles on a click, a wider forced field takes a typed value. Closing
// the monitor ends every forcing it made: forced machine outputs never outlive their window.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/monitors/MonitorWnd.h"

namespace zkf {

class ACC_DEV;
class ZKFdrv;
class ZKFdrvMonitorEditBox;

class ZKFdrvMonitor : public MonitorWnd {
public:
    static constexpr int kColumns = 8;
    static constexpr int kRows = 64;
    static constexpr int kColumnWidth = 160;
    static constexpr int kWords = 16;  // 0-7 RX1-RX8, 8-15 TX1-TX8

    // Cell word: bit 0 forced, bits 1-4 word, bits 5-12 field width, bits 13-20 first bit.
    static constexpr uint32_t EncodeCell(bool forced, int word, int width, int firstBit) {
        return uint32_t(forced) | uint32_t(word & 0xF) << 1 | uint32_t(width & 0xFF) << 5 |
               uint32_t(firstBit & 0xFF) << 13;
    }
    static constexpr int CellWord(uint32_t cell) { return int(cell >> 1 & 0xF); }
    static constexpr int CellWidth(uint32_t cell) { return int(cell >> 5 & 0xFF); }
    static constexpr int CellFirstBit(uint32_t cell) { return int(cell >> 13 & 0xFF); }
    // A field's value from its word; kind -8, -16 and -32 are signed.
    static int64_t FieldValue(uint64_t word, int firstBit, int width, bool isSigned);

    ZKFdrvMonitor();
    ~ZKFdrvMonitor() override;

    // Opens the monitor of a drive whose device has a PDO monitor table; closes it when open.
    // The open monitor holds the drive (ZKFauto::RetainDrive), so the application may let it go
    // meanwhile; once the drive has lost its device the values stay as last shown.
    void Open(int x, int y, ZKFdrv* drive);
    ZKFdrv* Drive() const { return drive_.get(); }
    int Columns() const { return columns_; }
    int RowCount() const { return rows_; }
    // 0 for no field there.
    uint32_t CellAt(int column, int row) const;
    bool AnyForced() const;
    ZKFdrvMonitorEditBox* EditBox() const { return editBox_.get(); }

    // The edit box's Enter: a decimal number that fits the field replaces it in the forced
    // value (and, for a receive word, in the word's value); anything else changes nothing. The
    // box closes either way. False when nothing was set.
    bool EnterValue(int column, int row, const std::string& text);
    void CloseEditBox();

    void DrawFrame(plat::Canvas& dc) override;
    void DrawValues(plat::Canvas& dc) override;
    void OnBodyClick(uint32_t flags, plat::Point p) override;
    void OnTitleButton(int index, plat::Point p) override;
    void Close() override;

private:
    struct Field {
        int column = 0, row = 0;
        int word = -1;  // -1: a word's own row
        int firstBit = 0, width = 0;
        bool isSigned = false;
        std::string label;
    };
    void Walk();
    const Field* FieldAt(int column, int row) const;
    uint64_t WordData(int word) const;
    static uint64_t Mask(int firstBit, int width);
    void SetForced(const Field& f, bool force);
    void UpdateForcingFlag();
    void ReleaseAllForcing();
    // The device held for the handler running now (null outside one).
    ACC_DEV* Device() const { return device_.get(); }
    // Holds the drive's device for one handler: the fieldbus may release it meanwhile, and it
    // must stay whole until the handler is done. Nested holds keep the outer one.
    class DeviceHold {
    public:
        explicit DeviceHold(ZKFdrvMonitor& monitor);
        ~DeviceHold();
        DeviceHold(const DeviceHold&) = delete;
        DeviceHold& operator=(const DeviceHold&) = delete;

    private:
        ZKFdrvMonitor& monitor_;
        bool outer_;
    };

    DriveHold drive_;
    std::shared_ptr<ACC_DEV> device_;
    int columns_ = 0, rows_ = 0;
    bool busy_ = false;
    bool fullRepaint_ = false;
    std::vector<Field> fields_;
    std::vector<std::string> captions_;
    std::array<std::array<uint32_t, kRows>, kColumns> cells_{};
    std::array<uint64_t, kWords> lastWord_{};
    std::array<int, kWords> wordFade_{};
    std::array<std::array<int, 64>, kWords> bitFade_{};
    std::unique_ptr<ZKFdrvMonitorEditBox> editBox_;
};

}  // namespace zkf
