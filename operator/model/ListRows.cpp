/*
 * Implements the shared row rules. RowScratch packs a row's drag offset and four button codes into
 * a record's scratch bytes; ButtonHit reads them to map a touch to a button, and SwipeOffset and
 * SwipeSnap produce the offset that MarkAllRows resets to 0. The two cutters split UTF-8 into code
 * points and shrink the text until the caller's measurer says it fits.
 */
#include "operator/model/ListRows.h"

#include <cstring>
#include <vector>

#include "engine/queues/QueueDatabase.h"
#include "operator/model/ListScroller.h"

namespace jx {

// Bytes 0–1 hold the offset and bytes 2–5 the codes, in host byte order; Store writes the same
// layout back, so the two must change together.
RowScratch RowScratch::Of(const QueueRecord& record) {
    RowScratch s;
    std::memcpy(&s.dragOffset, record.scratch, 2);
    std::memcpy(s.codes.data(), record.scratch + 2, 4);
    return s;
}

void RowScratch::Store(QueueRecord& record) const {
    std::memcpy(record.scratch, &dragOffset, 2);
    std::memcpy(record.scratch + 2, codes.data(), 4);
}

int ButtonHit(int32_t x, int32_t left, int32_t right, int32_t buttonWidth, const RowScratch& row) {
    if (buttonWidth <= 0) return 0;
    const int32_t at = x - row.dragOffset;
    // Index 0 next to the row, 1 beyond it; anything further out hits nothing.
    int32_t index = -1;
    // Example with left 100, right 400 and width 50: at 60 gives (99−60)/50 = 0 and codes[0]; at
    // 40 gives 1 and codes[1]; at −1 gives 2 and no hit. On the right, at 450 gives 1 and
    // codes[3].
    if (at < left)
        index = (left - 1 - at) / buttonWidth;
    else if (at >= right)
        index = (at - right) / buttonWidth;
    else
        return 0;
    if (index < 0 || index > 1) return 0;
    return at < left ? row.codes[size_t(index)] : row.codes[size_t(2 + index)];
}

// Past a limit only the damped excess is added, e.g. rightLimit 100 and dx 200 give 100 +
// trunc(100^0.7) = 125.
int32_t SwipeOffset(int32_t dx, int32_t rightLimit, int32_t leftLimit) {
    if (dx > rightLimit) return rightLimit + Damped(double(dx) - rightLimit);
    if (dx < -leftLimit) return -(leftLimit + Damped(double(-dx) - leftLimit));
    return dx;
}

// A row short of its limit closes, e.g. with limit 100, offset 99 rests at 0 and offset 125 at
// 100.
int32_t SwipeSnap(int32_t offset, int32_t rightLimit, int32_t leftLimit) {
    if (offset > 0) return offset < rightLimit ? 0 : rightLimit;
    if (offset < 0) return offset > -leftLimit ? 0 : -leftLimit;
    return 0;
}

namespace {

// A lead byte is joined with the continuation bytes (10xxxxxx) that follow it, so a character is
// never split.
std::vector<std::string_view> CodePoints(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t n = 1;
        while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
        out.push_back(text.substr(i, n));
        i += n;
    }
    return out;
}

}  // namespace

std::string CutInMiddle(std::string_view text, int32_t width, const std::function<int32_t(std::string_view)>& measure) {
    if (measure(text) <= width) return std::string(text);
    const std::vector<std::string_view> chars = CodePoints(text);
    const size_t n = chars.size();
    // Starts near half on each side and leaves one character out, e.g. n = 10 gives head 4 and
    // tail 5, dropping character 4.
    size_t head = n / 2 > 0 ? n / 2 - 1 : 0;
    size_t tail = head < n ? n - head - 1 : 0;
    // The second half starts where the first one stops, minus the character left out.
    tail = n - (head + 1) < tail ? n - (head + 1) : tail;
    // Each pass drops one character from each side; once both are empty, " ... " is returned even
    // if it is still too wide.
    for (;;) {
        std::string cut;
        for (size_t i = 0; i < head; ++i) cut += chars[i];
        cut += " ... ";
        for (size_t i = n - tail; i < n; ++i) cut += chars[i];
        if (measure(cut) <= width || (head == 0 && tail == 0)) return cut;
        if (head > 0) --head;
        if (tail > 0) --tail;
    }
}

std::string CutKeepingTail(std::string_view head, std::string_view tail, int32_t width,
                           const std::function<int32_t(std::string_view)>& measure) {
    const std::string whole = std::string(head) + std::string(tail);
    if (measure(whole) <= width) return whole;
    if (measure(tail) > width) return CutInMiddle(whole, width, measure);
    const std::vector<std::string_view> chars = CodePoints(head);
    // The first try already drops one head character, e.g. "ABC" gives "AB...", then "A...", then
    // "..."; if none fits, the tail alone is returned.
    for (size_t keep = chars.size(); keep-- > 0;) {
        std::string cut;
        for (size_t i = 0; i < keep; ++i) cut += chars[i];
        cut += "...";
        cut += tail;
        if (measure(cut) <= width) return cut;
    }
    return std::string(tail);
}

CompatibilityKey KeyOf(const PrintModeRecord& mode, const JobHeader& header) {
    CompatibilityKey key;
    key.letter = mode.id;
    const std::string_view name = mode.Name();
    if (name.size() > 1 && name[1] == 's' && key.letter >= 'A' && key.letter <= 'Z')
        key.letter = uint8_t(key.letter + 32);
    // Bit i marks a non-zero level i, e.g. levels {3, 0, 1} give mask 0b101.
    for (int i = 0; i < 3; ++i)
        if (header.levels[i] != 0) key.levelMask = uint8_t(key.levelMask | (1u << i));
    return key;
}

std::string_view ModeShortName(std::string_view name) {
    const size_t colon = name.find(':');
    if (colon == std::string_view::npos) return name;
    // Skips the colon and the character after it, e.g. "A: Name" gives "Name"; a colon in the last
    // place gives an empty view.
    return colon + 2 <= name.size() ? name.substr(colon + 2) : std::string_view{};
}

int32_t ReceivedPercent(uint64_t linesReceived, uint64_t lines) {
    if (lines == 0) return 0;
    // Integer division truncates (2 of 3 lines gives 66), and more lines than expected are capped
    // at 100.
    const uint64_t p = linesReceived * 100 / lines;
    return int32_t(p > 100 ? 100 : p);
}

void MarkAllRows(QueueDatabase& table, bool selected) {
    QueueDatabase::Guard guard({&table});
    for (int32_t i = 0; i < table.Count(); ++i) {
        QueueRecord& r = *table.At(i);
        r.selected = selected ? 1 : 0;
        RowScratch s = RowScratch::Of(r);
        s.dragOffset = 0;
        s.Store(r);
    }
}

}  // namespace jx
