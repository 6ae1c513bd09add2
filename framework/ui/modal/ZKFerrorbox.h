#pragma once
// The error box: a formatted error record shown as an error-look message box with one button per
// flag bit of the record. Returns the chosen button's bit.
#include <cstdint>
#include <string>
#include <vector>

namespace zkf {

class ZKFpanel;
struct ErrorRecord;
struct FormattedError;

struct ErrorButton {
    const char* caption;
    uint32_t result;
};

// The buttons of a flag word, lowest bit first (rightmost). A word that gives none gets
// "<Continue>" (32), so the box can always be closed.
std::vector<ErrorButton> ErrorButtons(uint32_t flags);

uint32_t ShowErrorBox(ZKFpanel& panel, const ErrorRecord& record);

}  // namespace zkf
