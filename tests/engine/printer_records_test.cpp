/*
 * Checks the byte layouts that PrintModeRecord, PrinterInfoBlock and PrinterStatusFields read from
 * printer replies, by copying hand-built wire bytes into them. It also checks that text fields
 * never run past their own bytes. ParsePrintModeList is fed whole, truncated and empty replies,
 * showing it keeps only complete records up to one with id 0. Status replies of each short length
 * show which fields fall back to zero.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/printer/PrintModeList.h"
#include "engine/printer/PrinterInfoBlock.h"
#include "engine/printer/PrinterStatusChannel.h"
#include "engine/store/JobEnvironment.h"  // names the same mode-list type

using namespace zkf;
using namespace jx;

namespace {

// Builds a record with the same resolution on both axes; direction and any other fields keep the
// values of a default record.
PrintModeRecord Mode(char id, const char* name, uint16_t dpi, uint8_t depth, uint8_t p1, uint8_t p3, uint8_t mask) {
    PrintModeRecord m;
    m.id = uint8_t(id);
    std::strncpy(m.name, name, sizeof m.name);
    m.xDpi = dpi;
    m.yDpi = dpi;
    m.depth = depth;
    m.parameter1 = p1;
    m.parameter3 = p3;
    m.levelMask = mask;
    return m;
}

// Lays the records end to end as they sit in memory, which is the reply format the parser reads.
std::vector<uint8_t> Bytes(const std::vector<PrintModeRecord>& modes) {
    std::vector<uint8_t> bytes(modes.size() * sizeof(PrintModeRecord));
    std::memcpy(bytes.data(), modes.data(), bytes.size());
    return bytes;
}

}  // namespace

TEST(PrinterRecords, ModeRecordBytesAreTheWireLayout) {
    // As the printer sends it: id 'B', name, 1200 x 600 dpi, dpd 4, P1 2, P3 1, direction 1, mask 5.
    uint8_t wire[52] = {'B', 'Q', 'u', 'a', 'l'};
    // Multi-byte fields are little-endian: 0x04B0 is 1200 and 0x0258 is 600.
    wire[40] = 0xB0, wire[41] = 0x04, wire[42] = 0x58, wire[43] = 0x02;
    // Bytes 44 to 48 are depth, parameter 1, parameter 3, direction and level mask.
    wire[44] = 4, wire[45] = 2, wire[46] = 1, wire[47] = 1, wire[48] = 5;
    PrintModeRecord mode;
    std::memcpy(&mode, wire, sizeof wire);
    EXPECT_EQ(mode.id, 'B');
    EXPECT_EQ(mode.Name(), "Qual");
    EXPECT_EQ(mode.xDpi, 1200);
    EXPECT_EQ(mode.yDpi, 600);
    EXPECT_EQ(mode.depth, 4);
    EXPECT_EQ(mode.parameter1, 2);
    EXPECT_EQ(mode.parameter3, 1);
    EXPECT_EQ(mode.direction, 1);
    EXPECT_EQ(mode.levelMask, 5);
    EXPECT_EQ(mode.BitsPerPixel(), 4);
}

TEST(PrinterRecords, UnterminatedTextFieldsStayInsideTheirBytes) {
    PrintModeRecord mode;
    std::memset(mode.name, 'x', sizeof mode.name);
    // The name field is 39 bytes. With no terminator, Name() stops at the field's end instead of
    // reading into xDpi.
    mode.xDpi = 0x4141;  // the bytes after the name must not join it
    EXPECT_EQ(mode.Name().size(), 39u);

    PrinterInfoBlock block;
    std::memset(block.information, 'n', sizeof block.information);
    // 32 bytes of information are followed directly by a nonzero state byte, which Information()
    // must not take in.
    block.state = 'S';
    EXPECT_EQ(block.Information(), std::string(32, 'n'));
    EXPECT_EQ(block.DataPortAddress(), "");
}

TEST(PrinterRecords, InfoBlockBytesAreTheWireLayout) {
    uint8_t wire[256] = {};
    std::memcpy(wire, "10.0.0.9", 8);
    std::memcpy(wire + 32, "255.255.0.0", 11);
    std::memcpy(wire + 96, "Demo", 4);
    // Bytes 128 and 129 hold the state and the link byte; address, mask and information start at
    // offsets 0, 32 and 96.
    wire[128] = 3;
    wire[129] = 7;
    // Little-endian again: 0x0708 is 1800 and 0x07EA is 2026.
    wire[130] = 0x08, wire[131] = 0x07;  // 1800
    wire[132] = 0xEA, wire[133] = 0x07;  // year 2026
    wire[134] = 12;                      // month
    PrinterInfoBlock block;
    std::memcpy(&block, wire, sizeof wire);
    EXPECT_EQ(block.DataPortAddress(), "10.0.0.9");
    EXPECT_EQ(block.DataPortMask(), "255.255.0.0");
    EXPECT_EQ(block.Information(), "Demo");
    EXPECT_EQ(block.state, 3);
    EXPECT_EQ(block.linkByte, 7);
    EXPECT_EQ(block.maxMediaWidth, 1800);
    EXPECT_EQ(block.dateTime.year, 2026);
    EXPECT_EQ(block.dateTime.month, 12);
}

TEST(PrinterRecords, ModeListKeepsWholeRecordsUpToTheEnd) {
    // The empty third record ends the list, so Hidden after it is never read. Asx has 's' as its
    // second character, so its id becomes 'a'.
    std::vector<PrintModeRecord> modes = {Mode('A', "Asx", 600, 3, 1, 0, 0), Mode('B', "Bulk", 600, 3, 1, 0, 0),
                                          Mode(0, "", 0, 0, 0, 0, 0), Mode('C', "Hidden", 600, 3, 1, 0, 0)};
    std::vector<uint8_t> reply = Bytes(modes);

    PrintModes all = ParsePrintModeList(reply);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].id, 'a') << "a name whose second character is 's' lowers the id";
    EXPECT_EQ(all[1].id, 'B');

    // A reply cut inside the second record keeps only the first.
    PrintModes cut = ParsePrintModeList(std::span(reply).first(52 + 30));
    // 52 + 30 bytes hold one whole record and part of the next, so only the first survives; 51
    // bytes are not even one record.
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_TRUE(ParsePrintModeList(std::span(reply).first(51)).empty());
    EXPECT_TRUE(ParsePrintModeList({}).empty());
}

TEST(PrinterRecords, ShortStatusRepliesReadAsNotReady) {
    std::vector<uint8_t> full(60, 0);
    // The state sits at byte 0 and the percent at byte 39. The millimetres are little-endian at
    // bytes 48 to 51, where 0x2710 is 10000.
    full[0] = 8, full[39] = 42, full[48] = 0x10, full[49] = 0x27;  // 10000 mm
    struct Case {
        std::size_t length;
        uint8_t state, percent;
        uint32_t mm;
    };
    const Case cases[] = {{0, 0, 0, 0},   {1, 8, 0, 0},   {39, 8, 0, 0},
                          {40, 8, 42, 0}, {51, 8, 42, 0}, {52, 8, 42, 10000}};
    // A field is read only when the reply reaches its end: 1 byte gives the state, 40 adds the
    // percent and 52 the millimetres. Shorter replies leave the rest at 0.
    for (const Case& c : cases) {
        PrinterStatusFields f = PrinterStatusFields::From(std::span(full).first(c.length));
        EXPECT_EQ(f.state, c.state) << c.length;
        EXPECT_EQ(f.percent, c.percent) << c.length;
        EXPECT_EQ(f.millimetresPrinted, c.mm) << c.length;
    }
}
