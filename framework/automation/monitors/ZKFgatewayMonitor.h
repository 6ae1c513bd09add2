#pragma once
// The gateway monitor: what each gateway CPU reports (temperature, loop times, PDO maxima, CAN
// line rates), one column per CPU that a device names; a click on a maximum's row clears it for
// that column's CPU.
#include <vector>

#include "framework/automation/monitors/MonitorWnd.h"

namespace zkf {

class ACC_FIELDBUS;
class GatewayCpus;

class ZKFgatewayMonitor : public MonitorWnd {
public:
    static constexpr int kColumnWidth = 200;
    static constexpr int kMaxRows = 17;
    static constexpr int kMaxSentRow = 5;
    static constexpr int kMaxReceivedRow = 6;

    void Toggle();
    // Where the CPUs are read. Unset: the automation object's fieldbus and, when that is the
    // program's, the program's gateway CPUs; no automation object shows no CPU.
    void SetSource(const ACC_FIELDBUS* bus, GatewayCpus* cpus);
    static int RowsFor(int screenHeight);
    // The CPU numbers shown, one per column.
    std::vector<int> ShownCpus() const;
    int Rows() const { return rows_; }

    void DrawFrame(plat::Canvas& dc) override;
    void DrawValues(plat::Canvas& dc) override;
    void OnBodyClick(uint32_t flags, plat::Point p) override;

private:
    const ACC_FIELDBUS* Bus() const;
    GatewayCpus* Cpus() const;

    bool sourceSet_ = false;
    const ACC_FIELDBUS* bus_ = nullptr;
    GatewayCpus* cpus_ = nullptr;
    std::vector<int> columns_;
    int rows_ = 0;
};

}  // namespace zkf
