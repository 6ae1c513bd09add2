#pragma once
// The print-mode and direction choices of the layout being composed. A choice names a mode of
// the printer's list by its position among the modes that match the layout's mode id, so the
// record behind it is found through the kept indexes, never by adding the choice to the first
// match (matching modes need not lie next to each other in the printer's list).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/printer/PrintModeRecord.h"

namespace jx {

struct PrintModeChoices {
    static constexpr size_t kMaxChoices = 40;

    std::vector<std::string> names;  // options of parameter 31; one empty text when none
    std::vector<size_t> matches;     // index in the printer's list of each option
    int32_t chosen = 0;              // parameter 31
    size_t dropped = 0;              // matches past the 40 options

    int FirstMatch() const { return matches.empty() ? -1 : int(matches.front()); }
    // The printer's mode that option `choice` stands for; none when it stands for no mode.
    std::optional<PrintModeRecord> Mode(const std::vector<PrintModeRecord>& modes, int32_t choice) const;
};

// With images: the modes whose id is the layout's, up to the list's end record; chosen is the
// option whose name is the job's mode name (job given) or else the layout's. Without images:
// one empty option, chosen 0.
PrintModeChoices ComputePrintModeChoices(const std::vector<PrintModeRecord>& modes, uint8_t layoutModeId,
                                         bool hasImages, std::optional<std::string_view> jobModeName,
                                         std::optional<std::string_view> layoutModeName);

struct DirectionChoices {
    std::vector<std::string> names;  // options of parameter 32
    int32_t value = 0;               // parameter 32, always an index into names
};

// "Uni", "Bidi" with images, and "SmartBidi" when the chosen mode's direction byte is 2; one
// empty option without images. A job's direction byte replaces the value; a value past the
// last option (a job's byte comes from the RIP) becomes the last option.
DirectionChoices ComputeDirectionChoices(const std::vector<PrintModeRecord>& modes, const PrintModeChoices& choices,
                                         bool hasImages, int32_t parameter31, int32_t parameter32,
                                         std::optional<uint8_t> jobDirection);

// "Uni", "Bidi", "SmartBidi" by a direction byte; "?" for any other byte.
const char* DirectionName(uint8_t direction);

}  // namespace jx
