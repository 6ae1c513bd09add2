/*
 * Shows one drive's PDO words in a window and lets the user force fields of them. Open takes hold
 * of the drive, and Walk lays out columns, word headers and fields from the drive's PDO monitor
 * table. DrawValues reads receive words 0-7 and transmit words 8 and up each pass, and lets
 * changed bits fade from white to grey. A Ctrl-click forces a field through the word's and/or
 * masks. A plain click on a forced field flips a bit, or opens an edit box whose text EnterValue
 * writes. Forcing is released on close and on destruction, and DeviceHold keeps the device held
 * for the length of the outermost call.
 */
#include "framework/automation/monitors/ZKFdrvMonitor.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "framework/automation/cycle/ZKFauto.h"
#include "framework/automation/drives/ZKFdrv.h"
#include "framework/automation/fieldbus/ACC_DEV.h"
#include "framework/automation/monitors/ZKFdrvMonitorEditBox.h"
#include "framework/core/log/ZKFlog.h"
#include "platform/display/EventLoop.h"
#include "platform/gfx/TextLayout.h"

namespace zkf {

namespace {

// Labels in the order of the indexes OnTitleButton receives.
const char* const kButtons[] = {"LOG", "1", "2", "3", "4", "5", "TX", "RX", "DICT"};
// A changed bit starts at 255 and loses 1 per value pass down to 199. It is redrawn while it is at
// 200 or more, which is 56 passes, unless a full repaint redraws it anyway.
constexpr int kFadeTop = 255;
constexpr int kFadeFloor = 199;
constexpr int kFadeShown = 200;
const plat::Pixel kSeparator = plat::Rgb(128, 128, 128);
// Forced fields stand out on the attention colour, in near-black.
const plat::Pixel kForcedGround = plat::Rgb(245, 159, 0);
const plat::Pixel kForcedText = plat::Rgb(0, 0, 1);
const plat::Pixel kBitOff = plat::Rgb(128, 128, 128);
const plat::Pixel kEditGround = plat::Rgb(255, 255, 255);
const plat::Pixel kEditText = plat::Rgb(1, 1, 1);

// One atomic step, so the loop never sees a mix of the old and the new field.
void ReplaceBits(std::atomic<uint64_t>& word, uint64_t mask, uint64_t bits) {
    uint64_t old = word.load();
    // On failure the exchange reloads old, so the retry merges into the newest word.
    while (!word.compare_exchange_weak(old, (old & ~mask) | (bits & mask))) {}
}

plat::Pixel Grey(int level) {
    return plat::Rgb(uint8_t(level), uint8_t(level), uint8_t(level));
}

}  // namespace

ZKFdrvMonitor::ZKFdrvMonitor() {
    SetButtonLabels(std::vector<std::string>(std::begin(kButtons), std::end(kButtons)));
}

ZKFdrvMonitor::~ZKFdrvMonitor() {
    ReleaseAllForcing();
}

// Worked example of the sign extension: for width 4 with bits 1110 (14), the sign bit is 8 and (14
// ^ 8) - 8 = -2.
int64_t ZKFdrvMonitor::FieldValue(uint64_t word, int firstBit, int width, bool isSigned) {
    const uint64_t bits = (word & Mask(firstBit, width)) >> firstBit;
    if (!isSigned || width <= 0 || width >= 64) return int64_t(bits);
    const uint64_t sign = uint64_t{1} << (width - 1);
    return int64_t((bits ^ sign) - sign);
}

// Worked example: firstBit 4 with width 3 gives 0x70. A width of 64 gives all ones, and a start at
// or beyond bit 64 gives no bits.
uint64_t ZKFdrvMonitor::Mask(int firstBit, int width) {
    if (width <= 0 || firstBit >= 64) return 0;
    const uint64_t ones = width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    return ones << firstBit;
}

// Only a hold made when no device is held yet takes the device and later drops it, so nested holds
// reuse the outer one.
ZKFdrvMonitor::DeviceHold::DeviceHold(ZKFdrvMonitor& monitor) : monitor_(monitor), outer_(!monitor.device_) {
    if (outer_ && monitor_.drive_) monitor_.device_ = monitor_.drive_->HoldDevice();
}

ZKFdrvMonitor::DeviceHold::~DeviceHold() {
    if (outer_) monitor_.device_.reset();
}

void ZKFdrvMonitor::Open(int x, int y, ZKFdrv* drive) {
    // Opening an open monitor closes it instead.
    if (IsOpen()) {
        Close();
        return;
    }
    if (!drive) return;
    drive_ = DriveHold(drive);
    DeviceHold hold(*this);
    int columns = 0, rows = 0;
    // Without a device, a table or any column, the drive is let go and no window opens.
    if (!Device() || !drive->GetPdoMonitorTable(&columns, &rows) || columns == 0) {
        drive_.Reset();
        return;
    }
    Walk();
    // Zeroed last words make any nonzero word count as changed on the first pass, and the starting
    // level of kFadeShown makes every field draw.
    lastWord_.fill(0);
    wordFade_.fill(kFadeShown);
    for (auto& bits : bitFade_) bits.fill(kFadeShown);
    SetValuesPeriod(100);
    SetTextFormat(plat::TextFormat::Left);  // clear of the nine title buttons
    Create(x, y, kColumnWidth * columns_, 25 + kRowHeight * rows_, drive->Name());
    if (IsOpen()) {
        // Keys reach the edit box only while one is open.
        PlatformWindow()->callbacks.onKey = [this](const plat::Event& e) {
            if (editBox_) editBox_->OnKey(e);
        };
    }
}

// Lays the table out once: columns, rows and the cell of every labelled field. Columns and rows
// beyond the cell map are left out (and logged) instead of overflowing it.
void ZKFdrvMonitor::Walk() {
    fields_.clear();
    captions_.clear();
    for (auto& column : cells_) column.fill(0);
    columns_ = rows_ = 0;
    // Column and word start at -1, so entries before the first column or the first PDO header are
    // skipped.
    int column = -1, row = 0, word = -1, bit = 0;
    bool clipped = false;
    int columns = 0, rows = 0;
    const std::shared_ptr<const PdoMonitorEntry> table = drive_->GetPdoMonitorTable(&columns, &rows);
    for (const PdoMonitorEntry* e = table.get(); e && e->kind != PdoMonitorEntry::kEnd; ++e) {
        if (e->kind == PdoMonitorEntry::kColumn) {
            ++column;
            row = 0;
            word = -1;
            if (column >= kColumns) {
                clipped = true;
                break;
            }
            captions_.emplace_back(e->pointer ? static_cast<const char*>(e->pointer) : "");
            rows_ = std::max(rows_, 1);
            continue;
        }
        if (column < 0) continue;
        const bool rx = e->kind >= PdoMonitorEntry::kFirstRxPdo && e->kind < PdoMonitorEntry::kFirstRxPdo + 8;
        const bool tx = e->kind >= PdoMonitorEntry::kFirstTxPdo && e->kind < PdoMonitorEntry::kFirstTxPdo + 8;
        if (rx || tx) {
            // Receive PDOs map to words 0-7 and transmit PDOs to words 8-15.
            word = rx ? e->kind - PdoMonitorEntry::kFirstRxPdo : 8 + e->kind - PdoMonitorEntry::kFirstTxPdo;
            bit = 0;
            if (++row >= kRows) {
                clipped = true;
                continue;
            }
            // A header stores its word as -1 - word, for example TX3 (word 10) as -11. FieldAt
            // skips such rows, and DrawValues draws them as whole words.
            fields_.push_back({column, row, -1 - word, 0, 64, false, ""});
            rows_ = std::max(rows_, row + 1);
            continue;
        }
        // A field's kind is its bit width, negative for a signed field. The bit position advances
        // even for fields that are skipped, so later fields keep their places.
        const int width = std::abs(e->kind);
        const bool isSigned = e->kind < 0;
        const int first = bit;
        bit += width;
        // Unlabelled fields, fields outside a word and fields that run past bit 64 take no row.
        if (!e->pointer || word < 0 || first + width > 64) continue;
        if (++row >= kRows) {
            clipped = true;
            continue;
        }
        fields_.push_back({column, row, word, first, width, isSigned, static_cast<const char*>(e->pointer)});
        cells_[size_t(column)][size_t(row)] = EncodeCell(false, word, width, first);
        rows_ = std::max(rows_, row + 1);
    }
    columns_ = std::min(column + 1, kColumns);
    if (clipped)
        TheLog().Write(drive_->logSource.load(), "%s: the PDO monitor shows %d columns of %d rows at most",
                       drive_->Name(), kColumns, kRows);
}

// Header rows are excluded, so only editable fields are returned.
const ZKFdrvMonitor::Field* ZKFdrvMonitor::FieldAt(int column, int row) const {
    for (const Field& f : fields_)
        if (f.column == column && f.row == row && f.word >= 0) return &f;
    return nullptr;
}

uint32_t ZKFdrvMonitor::CellAt(int column, int row) const {
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows) return 0;
    return cells_[size_t(column)][size_t(row)];
}

// Receive words show what the loop hands the application, transmit words what was last sent.
uint64_t ZKFdrvMonitor::WordData(int word) const {
    ACC_DEV* device = Device();
    if (!device || word < 0 || word >= kWords) return 0;
    if (word < 8) {
        RxPdoEntry& rx = device->rx[word];
        if (!rx.variable) return rx.value.load(std::memory_order_relaxed);
        // A receive entry bound to an application variable is read through atomic_ref; otherwise
        // its stored value is used.
        return std::atomic_ref<uint64_t>(*rx.variable).load(std::memory_order_relaxed);
    }
    return device->tx[word - 8].lastValue.load(std::memory_order_relaxed);
}

// Bit 0 of a cell marks the field as forced.
bool ZKFdrvMonitor::AnyForced() const {
    for (const auto& column : cells_)
        for (uint32_t cell : column)
            if (cell & 1) return true;
    return false;
}

// The loop computes (data AND pass) OR forced each cycle, so the forced value is in place before
// the pass bits clear, and cleared only after they are set again: no cycle sees a bit forced to 1
// that nobody asked for.
void ZKFdrvMonitor::SetForced(const Field& f, bool force) {
    ACC_DEV* device = Device();
    if (!device) return;
    const uint64_t mask = Mask(f.firstBit, f.width);
    std::atomic<uint64_t>& pass = f.word < 8 ? device->rx[f.word].andMask : device->tx[f.word - 8].andMask;
    std::atomic<uint64_t>& forced = f.word < 8 ? device->rx[f.word].orMask : device->tx[f.word - 8].orMask;
    if (force) {
        // Forcing starts from the word's current bits, so the value does not jump.
        ReplaceBits(forced, mask, WordData(f.word));
        pass.fetch_and(~mask);
    } else {
        pass.fetch_or(mask);
        forced.fetch_and(~mask);
    }
    uint32_t& cell = cells_[size_t(f.column)][size_t(f.row)];
    cell = force ? cell | 1u : cell & ~1u;
    UpdateForcingFlag();
}

void ZKFdrvMonitor::UpdateForcingFlag() {
    ACC_DEV* device = Device();
    if (!device) return;
    bool any = false;
    // Only the receive words' pass masks decide the device's forcing flag; any mask that is not
    // all ones sets it.
    for (const RxPdoEntry& rx : device->rx) any |= rx.andMask.load() != ~uint64_t{0};
    if (any)
        device->rxFlagUnion.fetch_or(RxPdoEntry::kForcing);
    else
        device->rxFlagUnion.fetch_and(uint8_t(~RxPdoEntry::kForcing));
}

void ZKFdrvMonitor::ReleaseAllForcing() {
    // Holds the device itself because both Close and the destructor call it.
    DeviceHold hold(*this);
    if (!Device()) return;
    bool released = false;
    for (const Field& f : fields_) {
        // Skips word headers and fields that are not forced.
        if (f.word < 0 || !(cells_[size_t(f.column)][size_t(f.row)] & 1)) continue;
        SetForced(f, false);
        released = true;
    }
    if (released) TheLog().Write(drive_->logSource.load(), "%s: forcing ended with its monitor", drive_->Name());
}

void ZKFdrvMonitor::Close() {
    if (!IsOpen()) return;
    // The edit box goes first. Forcing is released while the drive is still held, and the drive is
    // released only after the window is closed.
    CloseEditBox();
    ReleaseAllForcing();
    HUDwnd::Close();
    drive_.Reset();
}

void ZKFdrvMonitor::CloseEditBox() {
    if (!editBox_) return;
    editBox_.reset();
    // Gives the keyboard focus back, since OnBodyClick took it when the box opened.
    if (Loop()) Loop()->SetKeyboardFocus(nullptr);
    Redraw();
}

bool ZKFdrvMonitor::EnterValue(int column, int row, const std::string& text) {
    DeviceHold hold(*this);
    const Field* f = FieldAt(column, row);
    bool set = false;
    int64_t value = 0;
    // Skips a leading '+', which from_chars does not accept.
    const char* begin = text.c_str() + (!text.empty() && text[0] == '+' ? 1 : 0);
    const char* end = text.c_str() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, value);
    ACC_DEV* device = Device();
    // The whole text must parse to a number, and the field must still be forced.
    if (f && device && ec == std::errc() && ptr == end && begin != end && (CellAt(column, row) & 1)) {
        // A value that does not fit would be cut silently by the mask: refused instead.
        const int w = f->width;
        // Worked example: width 8 accepts -128..127 when signed and 0..255 when unsigned.
        const bool fits = w >= 64       ? (f->isSigned || value >= 0)
                          : f->isSigned ? value >= -(int64_t{1} << (w - 1)) && value < (int64_t{1} << (w - 1))
                                        : value >= 0 && value < (int64_t{1} << w);
        if (fits) {
            const uint64_t mask = Mask(f->firstBit, w);
            const uint64_t bits = (uint64_t(value) << f->firstBit) & mask;
            std::atomic<uint64_t>& forced = f->word < 8 ? device->rx[f->word].orMask : device->tx[f->word - 8].orMask;
            ReplaceBits(forced, mask, bits);
            // A receive word's stored value takes the new bits as well.
            if (f->word < 8) ReplaceBits(device->rx[f->word].value, mask, bits);
            set = true;
        }
    }
    // The box closes whether or not the value was taken; the return value says whether it was.
    CloseEditBox();
    return set;
}

void ZKFdrvMonitor::OnBodyClick(uint32_t flags, plat::Point p) {
    DeviceHold hold(*this);
    const int row = RowAt(p.y), column = p.x / kColumnWidth;
    const Field* f = p.x < 0 ? nullptr : FieldAt(column, row);
    // While an edit box is open, clicks on fields are ignored, and a click anywhere else closes
    // the box.
    if (!f || editBox_) {
        if (editBox_ && !f) CloseEditBox();
        return;
    }
    const bool forced = CellAt(column, row) & 1;
    // Ctrl-click switches forcing on or off, with no other effect.
    if (flags & plat::Modifier::Control) {
        SetForced(*f, !forced);
        Redraw();
        return;
    }
    ACC_DEV* device = Device();
    // A plain click does nothing on a field that is not forced.
    if (!forced || !device) return;
    // A one-bit field flips its forced bit directly; for receive words, the stored value flips
    // too.
    if (f->width == 1) {
        const uint64_t bit = Mask(f->firstBit, 1);
        (f->word < 8 ? device->rx[f->word].orMask : device->tx[f->word - 8].orMask).fetch_xor(bit);
        if (f->word < 8) device->rx[f->word].value.fetch_xor(bit);
        RepaintValues();
        return;
    }
    // Wider fields get an edit box over the cell, and the window takes the keyboard so that typing
    // reaches it.
    editBox_ = std::make_unique<ZKFdrvMonitorEditBox>(*this, row, column);
    if (Loop()) Loop()->SetKeyboardFocus(PlatformWindow());
    RepaintValues();
}

void ZKFdrvMonitor::OnTitleButton(int index, plat::Point) {
    if (!drive_) return;
    std::shared_ptr<ACC_DEV> device = drive_->HoldDevice();
    if (index >= 0 && index <= 5) {
        // Index 0 (LOG) sets the level to 0, and buttons 1-5 set the level to their number.
        drive_->logLevel.store(uint8_t(index));
    } else if (index == 6 && device) {
        device->logTx.store(!device->logTx.load());
    } else if (index == 7 && device) {
        device->logRx.store(!device->logRx.load());
    } else if (index == 8) {
        // The DICT button is drawn lit for as long as DumpSdo runs.
        busy_ = true;
        Redraw();
        drive_->DumpSdo();
        busy_ = false;
    }
    Redraw();
    // The debug flags are saved after every button press.
    if (AutoHold automation; automation) automation->SaveDebugFlags();
}

void ZKFdrvMonitor::DrawFrame(plat::Canvas& dc) {
    DeviceHold hold(*this);
    ACC_DEV* device = Device();
    const int level = drive_ ? drive_->logLevel.load() : 0;
    DrawTitleButtons(dc, [&](int index) {
        // LOG is lit whenever any level is set, and buttons 1-5 are lit only when the level equals
        // their number.
        if (index == 0) return level != 0;
        if (index <= 5) return level == index;
        if (index == 6) return device && device->logTx.load();
        if (index == 7) return device && device->logRx.load();
        return busy_;
    });
    const int height = ClientRect().h;
    for (int c = 1; c < columns_; ++c) VerticalLine(dc, kColumnWidth * c, 22, height - 5, kSeparator);
    for (int c = 0; c < columns_ && c < int(captions_.size()); ++c) {
        const int x = 5 + kColumnWidth * c;
        DrawLabel(dc, plat::Rect::FromEdges(x, RowTop(0), x + 150, RowTop(0) + kRowHeight), captions_[size_t(c)],
                  plat::TextFormat::Left);
    }
    // A redrawn frame makes the next value pass redraw every field, whatever its fade level.
    fullRepaint_ = true;
}

void ZKFdrvMonitor::DrawValues(plat::Canvas& dc) {
    DeviceHold hold(*this);
    if (!IsOpen() || !Device()) return;
    std::array<uint64_t, kWords> words{};
    for (int w = 0; w < kWords; ++w) {
        words[size_t(w)] = WordData(w);
        // The XOR marks exactly the bits that changed since the last pass.
        const uint64_t changed = words[size_t(w)] ^ lastWord_[size_t(w)];
        if (!changed) continue;
        wordFade_[size_t(w)] = kFadeTop;
        for (int b = 0; b < 64; ++b)
            if (changed >> b & 1) bitFade_[size_t(w)][size_t(b)] = kFadeTop;
        lastWord_[size_t(w)] = words[size_t(w)];
    }
    for (const Field& f : fields_) {
        const int x = 5 + kColumnWidth * f.column, y = RowTop(f.row);
        if (f.word < 0) {
            const int w = -1 - f.word;
            // A word header is redrawn only while it is fading, or on a full repaint.
            if (wordFade_[size_t(w)] < kFadeShown && !fullRepaint_) continue;
            const std::string text = w < 8
                                         ? FormatText("RX%d: 0x%016llX ", w + 1, (unsigned long long)words[size_t(w)])
                                         : FormatText("TX%d: 0x%016llX ", w - 7, (unsigned long long)words[size_t(w)]);
            // Sixteen hex digits fit the column only in the small font.
            dc.SetFont(SmallFont());
            DrawCell(dc, plat::Rect::FromEdges(x, y, x + 150, y + kRowHeight), text, plat::TextFormat::Left,
                     Grey(std::max(wordFade_[size_t(w)], kFadeFloor)));
            dc.SetFont(TitleFont());
            continue;
        }
        int fade = kFadeFloor;
        // A field is as bright as its most recently changed bit.
        for (int b = f.firstBit; b < f.firstBit + f.width; ++b)
            fade = std::max(fade, bitFade_[size_t(f.word)][size_t(b)]);
        const bool forced = CellAt(f.column, f.row) & 1;
        // Forced fields are redrawn on every pass.
        if (fade < kFadeShown && !fullRepaint_ && !forced) continue;
        const plat::Rect row = plat::Rect::FromEdges(x, y, x + 150, y + kRowHeight);
        dc.FillRect(row, forced ? kForcedGround : kBody);
        const plat::Pixel colour = forced ? kForcedText : Grey(fade);
        DrawLabel(dc, plat::Rect::FromEdges(x, y, x + 90, y + kRowHeight), f.label, plat::TextFormat::Right, colour);
        const int64_t value = FieldValue(words[size_t(f.word)], f.firstBit, f.width, f.isSigned);
        const plat::Rect valueRect = plat::Rect::FromEdges(x + 90, y, x + 150, y + kRowHeight);
        if (f.width == 1) {
            DrawLabel(dc, valueRect, FormatText("bit %d", f.firstBit), plat::TextFormat::Right, colour);
            const plat::Pixel dot = value ? kText : kBitOff;
            dc.SetPen({plat::PenStyle::Solid, 1, dot});
            dc.SetBrush({false, dot});
            dc.DrawEllipse(plat::Rect::FromEdges(x + 95, y + 3, x + 104, y + 12));
        } else {
            DrawLabel(dc, valueRect, FormatText("         %lld", (long long)value), plat::TextFormat::Right, colour);
        }
    }
    // The edit box is drawn last, over the right part of its cell.
    if (editBox_) {
        const int c = editBox_->Column(), r = editBox_->Row();
        const plat::Rect box =
            plat::Rect::FromEdges(kColumnWidth * c + 100, RowTop(r), kColumnWidth * c + 156, RowTop(r) + kRowHeight);
        dc.FillRect(box, kEditGround);
        DrawLabel(dc, box, editBox_->Text(), plat::TextFormat::Right, kEditText);
    }
    // Every pass lowers each level by one, stopping at the floor.
    for (int& level : wordFade_) level = std::max(kFadeFloor, level - 1);
    for (auto& bits : bitFade_)
        for (int& level : bits) level = std::max(kFadeFloor, level - 1);
    fullRepaint_ = false;
}

}  // namespace zkf
