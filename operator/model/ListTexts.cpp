/*
 * Formats a job's size the same way for every list. SizesInMetres reads the panel's repeat-unit
 * parameter, and FormatJobTexts turns millimetres into the texts and adds the direction name.
 */
#include "operator/model/ListTexts.h"

#include <cstdio>

#include "operator/model/ListPanel.h"
#include "operator/model/PrintModeChoices.h"

namespace jx {

bool SizesInMetres(const ListPanel& panel) {
    return panel.ParameterInt(kRepeatUnitParameter) == kRepeatUnitMetres;
}

JobTexts FormatJobTexts(double widthMm, double lengthMm, uint8_t direction, bool metres) {
    char width[40], length[40], size[96];
    if (metres) {
        // 1600 × 2400 mm gives "1.600" and "2.4".
        std::snprintf(width, sizeof width, "%.3f", widthMm / 1000.0);
        std::snprintf(length, sizeof length, "%.1f", lengthMm / 1000.0);
    } else {
        std::snprintf(width, sizeof width, "%.0f", widthMm);
        std::snprintf(length, sizeof length, "%.0f", lengthMm);
    }
    const char* unit = metres ? " m" : " mm";
    std::snprintf(size, sizeof size, "<Size>: %s x %s%s", width, length, unit);
    return {size, std::string(width) + unit, std::string(length) + unit, DirectionName(direction)};
}

}  // namespace jx
