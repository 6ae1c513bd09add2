/*
 * Builds the options of parameters 31 and 32. ComputePrintModeChoices collects the matching
 * printer modes with their list indexes, Mode resolves an option through those indexes, and
 * ComputeDirectionChoices uses that mode to decide whether SmartBidi is offered.
 */
#include "operator/model/PrintModeChoices.h"

namespace jx {

std::optional<PrintModeRecord> PrintModeChoices::Mode(const std::vector<PrintModeRecord>& modes, int32_t choice) const {
    // The lone empty option has no index, so it resolves to no mode, and so does a stale index
    // past the given list.
    if (choice < 0 || size_t(choice) >= matches.size() || matches[size_t(choice)] >= modes.size()) return std::nullopt;
    return modes[matches[size_t(choice)]];
}

PrintModeChoices ComputePrintModeChoices(const std::vector<PrintModeRecord>& modes, uint8_t layoutModeId,
                                         bool hasImages, std::optional<std::string_view> jobModeName,
                                         std::optional<std::string_view> layoutModeName) {
    PrintModeChoices c;
    if (hasImages) {
        // Scanning stops at the first end record; matches past 40 are only counted.
        for (size_t i = 0; i < modes.size() && !modes[i].EndsList(); ++i) {
            if (modes[i].id != layoutModeId) continue;
            if (c.names.size() == PrintModeChoices::kMaxChoices) {
                ++c.dropped;
                continue;
            }
            const std::string_view name = modes[i].Name();
            const int32_t n = int32_t(c.names.size());
            // When a job name is given, the layout's name is never consulted, so a job name that
            // matches no option leaves chosen at 0.
            if (jobModeName) {
                if (*jobModeName == name) c.chosen = n;
            } else if (layoutModeName && *layoutModeName == name) {
                c.chosen = n;
            }
            c.names.emplace_back(name);
            c.matches.push_back(i);
        }
    }
    // The empty option keeps the list non-empty, so chosen 0 always names an option.
    if (c.names.empty()) c.names.emplace_back();
    return c;
}

DirectionChoices ComputeDirectionChoices(const std::vector<PrintModeRecord>& modes, const PrintModeChoices& choices,
                                         bool hasImages, int32_t parameter31, int32_t parameter32,
                                         std::optional<uint8_t> jobDirection) {
    DirectionChoices d;
    d.value = parameter32;
    if (hasImages) {
        d.names = {"Uni", "Bidi"};
    } else {
        d.names = {""};
        d.value = 0;
    }
    // A job's byte replaces the value even without images; the clamp below then limits it, e.g.
    // byte 2 with no SmartBidi option becomes 1.
    if (jobDirection) d.value = *jobDirection;
    if (hasImages) {
        const std::optional<PrintModeRecord> mode = choices.Mode(modes, parameter31);
        if (mode && mode->direction == 2) d.names.emplace_back("SmartBidi");
    }
    const int32_t last = int32_t(d.names.size()) - 1;
    if (d.value < 0) d.value = 0;
    if (d.value > last) d.value = last;
    return d;
}

const char* DirectionName(uint8_t direction) {
    static const char* const kNames[] = {"Uni", "Bidi", "SmartBidi"};
    // Bytes 3 and above give "?".
    return direction < 3 ? kNames[direction] : "?";
}

}  // namespace jx
