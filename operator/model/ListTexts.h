#pragma once
// How the job list, the source list and the active-job box write a job's size and direction, so
// every drawing of a row says them alike.
#include <cstdint>
#include <string>

namespace jx {

class ListPanel;

// The repeat unit of the layout settings: sizes read in metres when it is "<Meters>".
constexpr int kRepeatUnitParameter = 77;
constexpr int32_t kRepeatUnitMetres = 1;
bool SizesInMetres(const ListPanel& panel);

struct JobTexts {
    std::string size;       // "<Size>: 1.600 x 2.4 m" or "<Size>: 1600 x 2400 mm"
    std::string width;      // "1.600 m" or "1600 mm"
    std::string length;     // "2.4 m" or "2400 mm"
    std::string direction;  // "Uni", "Bidi" or "SmartBidi" by the direction byte
};
JobTexts FormatJobTexts(double widthMm, double lengthMm, uint8_t direction, bool metres);

}  // namespace jx
