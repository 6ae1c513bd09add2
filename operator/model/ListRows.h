#pragma once
// Rules the job list and the source list share: where a row's revealed buttons are and which
// one a finger hits, how far a swiped row follows the finger, where it snaps, how a text too
// wide for its row is cut, and which images may join the layout being composed.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/queues/QueueRecord.h"

namespace jx {

class StoredJob;

// The panel's scratch bytes of a record: row offset and the codes of its revealed buttons.
struct RowScratch {
    int16_t dragOffset = 0;
    // [0] next to the row on the left, [1] beyond it; [2] next to the row on the right, [3] beyond.
    std::array<uint8_t, 4> codes{};

    static RowScratch Of(const QueueRecord& record);
    void Store(QueueRecord& record) const;
};
static_assert(QueueRecord::kScratchBytes >= 6);

// The code of the button under x of a row spanning [left, right) drawn shifted by its offset;
// 0 inside the row and beyond the two buttons of either side.
int ButtonHit(int32_t x, int32_t left, int32_t right, int32_t buttonWidth, const RowScratch& row);

// A swipe's offset: the finger's dx up to the limit, beyond it limit + excess^0.7.
int32_t SwipeOffset(int32_t dx, int32_t rightLimit, int32_t leftLimit);
// Where a released row rests: 0, or fully open on the side it went.
int32_t SwipeSnap(int32_t offset, int32_t rightLimit, int32_t leftLimit);

// Text cut in its middle with " ... " until it fits the width, never inside a UTF-8 sequence.
// The measurer gives a text's width in pixels.
std::string CutInMiddle(std::string_view text, int32_t width, const std::function<int32_t(std::string_view)>& measure);

// A line whose tail must stay whole (a row's size and copies: a cut number reads as another
// number): when it does not fit, the head gives way from its end, marked "...". Only a tail
// too wide on its own is cut in its middle.
std::string CutKeepingTail(std::string_view head, std::string_view tail, int32_t width,
                           const std::function<int32_t(std::string_view)>& measure);

// What decides whether two images can print in one layout: the mode's letter (lower case for an
// "s" mode) and the drop levels the job uses.
struct CompatibilityKey {
    uint8_t letter = 0;
    uint8_t levelMask = 0;
    bool operator==(const CompatibilityKey&) const = default;
};
CompatibilityKey KeyOf(const PrintModeRecord& mode, const JobHeader& header);
inline CompatibilityKey KeyOf(const QueueRecord& record) {
    return KeyOf(record.printMode, record.Source());
}

// "A:Name" shows as "Name"; a name without a colon as it stands.
std::string_view ModeShortName(std::string_view name);
// Percent of a job received; 0 for a job of no lines.
int32_t ReceivedPercent(uint64_t linesReceived, uint64_t lines);

class QueueDatabase;
// Selects every row of a table or none, and closes every swiped row (under the table's lock).
void MarkAllRows(QueueDatabase& table, bool selected);

}  // namespace jx
