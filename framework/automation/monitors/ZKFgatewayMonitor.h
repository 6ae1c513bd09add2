#pragma once
// The gateway monitor: what each gateway CPU reports (temperature, loop times, PDO maxima, CAN
// line rates), one column per CPU that a device names; a click on a maximum's row clears it for
// that column's CPU.
#include <vector>

#include "framework/automation/monitors/MonitorWnd.h"

namespace zkf {

class ACC_FIELDBUS;

class ZKFgatewayMonitor : public MonitorWnd {
public:
    static constexpr int kColumnWidth = 200;
    static constexpr int kMaxRows = 17;
    static constexpr int kMaxSentRow = 5;
    static constexpr int kMaxReceivedRow = 6;

    void Toggle();
    // Where the CPUs are read. Unset: the automation object's fieldbus; no automation object
    // shows no CPU.
    void SetSource(ACC_FIELDBUS* bus);
    static int RowsFor(int screenHeight);
    // The CPU numbers shown, one per column.
    std::vector<int> ShownCpus() const;
    int Rows() const { return rows_; }

    void DrawFrame(plat::Canvas& dc) override;
    void DrawValues(plat::Canvas& dc) override;
    void OnBodyClick(uint32_t flags, plat::Point p) override;

private:
    ACC_FIELDBUS* Bus() const;
    // Label and value cells of a row: labels right-aligned in x 10-140, values in x 120-190 of
    // the column.
    static plat::Rect LabelRect(int column, int row);
    static plat::Rect ValueRect(int column, int row);
    void DrawRowLabel(plat::Canvas& dc, int column, int row, const char* label);

    bool sourceSet_ = false;
    ACC_FIELDBUS* bus_ = nullptr;
    std::vector<int> columns_;
    int rows_ = 0;
};

}  // namespace zkf
