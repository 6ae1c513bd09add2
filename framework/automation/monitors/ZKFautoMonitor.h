#pragma once
// The automation monitor: the cycle's statistics, the PID controllers' periods and the SDO/PDO
// traffic per drive; a click on a row resets a maximum or opens that row's PID or drive
// monitor. It also writes the rows and the value feed of the web automation-monitor page.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/automation/monitors/MonitorWnd.h"
#include "framework/automation/pid/ZKFpid.h"

namespace zkf {

class ZKFauto;
class ZKFdrv;
class ZKFdrvMonitor;
class ZKFhttpresource;
class ZKFpidMonitor;

class ZKFautoMonitor : public MonitorWnd {
public:
    static constexpr int kRowMapSize = 64;
    static constexpr int kPidMonitors = 32;
    static constexpr int kDriveMonitors = 64;
    static constexpr uint16_t kResetMaxAverage = 1;
    static constexpr uint16_t kResetMaxCycle = 2;
    static constexpr uint16_t kPidEntry = 0x4000;
    static constexpr uint16_t kDriveEntry = 0x8000;

    ZKFautoMonitor();
    ~ZKFautoMonitor() override;

    void Toggle();
    // The web page's rows and feed (called under the web resource's mutex). Without an
    // automation object or before its first cycle the feed holds only its closing element.
    static void WriteHtml(ZKFhttpresource& page);
    static void WriteJson(ZKFhttpresource& page);

    // What a click on the row does (0 beyond the map).
    uint16_t RowEntry(int row) const { return row >= 0 && row < kRowMapSize ? rowMap_[size_t(row)] : 0; }
    // Null beyond the monitors that exist.
    ZKFpidMonitor* PidMonitor(int n);
    ZKFdrvMonitor* DriveMonitor(int n);

    void DrawFrame(plat::Canvas& dc) override;
    void DrawValues(plat::Canvas& dc) override;
    void OnBodyClick(uint32_t flags, plat::Point p) override;
    void Close() override;

    // Rows of the window and ids of the web cells, from one place so values land in their cells.
    struct Layout {
        std::vector<PidHandle> pids;  // read only through ZKFpid::WithRegistered
        std::vector<int> drives;      // indexes in the automation object's list, drives with a device
        int pdoTitleRow = 6;
        int firstPidId = 8;
        int sdoId = 8;
        int Rows() const;
        int SdoRow() const { return pdoTitleRow + 1; }
        int FirstDriveRow() const { return pdoTitleRow + 3; }
    };
    // Both read an automation object that the caller holds (AutoHold), or null.
    static Layout MakeLayout(ZKFauto* automation);
    // The values in id order, as the window shows them; empty without a running object.
    static std::vector<FeedValue> Values(ZKFauto* automation, const Layout& layout);

private:
    std::array<uint16_t, kRowMapSize> rowMap_{};
    Layout layout_;
    std::array<std::unique_ptr<ZKFpidMonitor>, kPidMonitors> pidMonitors_;
    std::array<std::unique_ptr<ZKFdrvMonitor>, kDriveMonitors> driveMonitors_;
};

}  // namespace zkf
